// nibrox: clears the terminal, then shows each file named on the command line
// as a hex dump, in order.
#include "common/finish.h"
#include "common/format.h"
#include "console/clrscr.h"
#include "viewer/dump.h"
#include "viewer/name.h"
#include "viewer/out.h"

int main(int argc, char **argv) {
  clrscr();
  int status = 0;
  for (int i = 1; i < argc && !out_failed(); ++i) {
    out_bytes(banner, sizeof banner - 1);
    out_text(header_prefix);
    out_name(argv[i]);
    out_text(header_end);
    if (!process(argv[i])) {
      status = 1;
    }
  }
  const bool written = out_finish();
  return finish_stdout(out_wrote(), written, status);
}

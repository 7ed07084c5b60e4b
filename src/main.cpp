// nibrox: clears the terminal, then shows each file named on the command line
// as a hex dump, in order.
#include <cstdio>

#include "console/clrscr.h"
#include "dump.h"
#include "name.h"
#include "out.h"

namespace {

constexpr char banner[] =
    "==============================================================================\n"
    "Nibrox v1.0 (16/09/2003)                               (c) 2003 Equipo Nibrox.\n"
    "==============================================================================\n"
    "\n";

}  // namespace

int main(int n, char **arr) {
  clrscr();
  int status = 0;
  for (int i = 1; i < n && !out_failed(); ++i) {
    out_bytes(banner, sizeof banner - 1);
    out_text("El archivo visualizado es: ");
    out_name(arr[i]);
    out_bytes("\n\n", 2);
    if (process(arr[i]) != 0) {
      status = 1;
    }
  }
  if (!out_close()) {
    (void)std::fputs("Error:fwrite  stdout\n", stderr);
    status = 1;
  }
  return status;
}

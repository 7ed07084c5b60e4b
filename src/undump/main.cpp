// nibrox-undump: turns nibrox's dumps back into the bytes they show. Reads
// each dump named on the command line, or standard input when none is, and
// writes the bytes of every file in them to standard output, in order; or,
// where the dumps are fragments, each line at its offset in stdout's file.
#include <cstdio>

#include "common/read.h"
#include "common/write.h"
#include "undump/out.h"
#include "undump/parse.h"

namespace {

long read_dump(void *ctx, unsigned char *dst, std::size_t n) {
  return read_input(static_cast<std::FILE *>(ctx), dst, n);
}

}  // namespace

int main(int argc, char **argv) {
  int status = 0;
  dump_kind run = dump_kind::none;
  for (int i = 1; i < argc || i == 1; ++i) {
    const bool named = i < argc;
    std::FILE *f = named ? open_input(argv[i]) : stdin;
    const char *name = named ? argv[i] : "stdin";
    if (f == nullptr) {
      // A dump left out would leave its bytes out of the whole: stop here.
      (void)std::fprintf(stderr, "Error:fopen  %s\n", name);
      status = 1;
      break;
    }
    const dump_source src{read_dump, f, name, &run};
    const undump_status got = undump(src);
    if (named) {
      (void)std::fclose(f);
    }
    if (got != undump_status::whole) {
      status = 1;
    }
    // The first dump not understood, or not read whole, ends the run.
    if (got == undump_status::malformed || got == undump_status::unreadable) {
      break;
    }
  }
  const bool written = uout_finish();
  if (!close_stdout(uout_wrote()) || !written) {
    (void)std::fputs("Error:fwrite  stdout\n", stderr);
    status = 1;
  }
  return status;
}

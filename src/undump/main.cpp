// nibrox-undump: turns nibrox's dumps back into the bytes they show. Reads
// each dump named on the command line, or standard input when none is, and
// writes the bytes of every file in them to standard output, in order; or,
// where the dumps are fragments, each line at its offset in stdout's file.
#include <algorithm>
#include <cstdio>

#include "common/finish.h"
#include "common/format.h"
#include "common/messages.h"
#include "common/pipe.h"
#include "common/read.h"
#include "undump/out.h"
#include "undump/parse.h"

namespace {

// A file is read in pieces of this size at most: few pages of the input
// buffer touched, and reads as fast as larger ones. A pipe or a FIFO is
// first asked to hold pipe_ask bytes (common/pipe.h), so its writer runs
// ahead, and is read in pieces of what it holds: from a pipe the larger
// reads go faster.
constexpr std::size_t file_piece = std::size_t{64} * 1024;

struct input {
  std::FILE *f;
  std::size_t piece;
};

long read_dump(void *ctx, unsigned char *dst, std::size_t n) {
  const auto *in = static_cast<const input *>(ctx);
  return read_input(in->f, dst, std::min(n, in->piece));
}

// The first dump that is the very file standard output writes to, else
// null: reading it would read the run's own output back (and with >> never
// end), and writing would change the dump. Looked for before anything is
// written, so that such a dump is left as it was. A name that is no
// regular file (a FIFO would wait for a writer here) cannot be that file.
const char *own_output(int argc, char **argv) {
  if (argc < 2) {
    return kind_of(stdin) == input_kind::is_stdout ? "stdin" : nullptr;
  }
  for (int i = 1; i < argc; ++i) {
    if (open_may_wait(argv[i])) {
      continue;
    }
    std::FILE *f = open_input(argv[i]);
    const bool own = f != nullptr && kind_of(f) == input_kind::is_stdout;
    if (f != nullptr) {
      (void)std::fclose(f);
    }
    if (own) {
      return argv[i];
    }
  }
  return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  int status = 0;
  if (const char *own = own_output(argc, argv); own != nullptr) {
    err_file(fopen_prefix, own);
    return finish_stdout(false, true, 1);
  }
  dump_kind run = dump_kind::none;
  for (int i = 1; i < argc || i == 1; ++i) {
    const bool named = i < argc;
    std::FILE *f = named ? open_input(argv[i]) : stdin;
    const char *name = named ? argv[i] : "stdin";
    if (f == nullptr) {
      // A dump left out would leave its bytes out of the whole: stop here.
      err_file(fopen_prefix, name);
      status = 1;
      break;
    }
    input in{f, file_piece};
    if (kind_of(f) == input_kind::stream) {
      in.piece = read_block(f, pipe_ask, pipe_ask);
    }
    const dump_source src{read_dump, &in, name, &run};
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
  return finish_stdout(uout_wrote(), written, status);
}

#include "common/read.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/format.h"
#include "common/pipe.h"

bool open_may_wait(const char *name) {
  struct stat st {};
  return stat(name, &st) != 0 || !S_ISREG(st.st_mode);
}

std::FILE *open_input(const char *name) {
  std::FILE *f = std::fopen(name, "r");
  // An open that waits (a FIFO's, for a writer) and is interrupted is no
  // failure of the file: it is made again.
  while (f == nullptr && errno == EINTR) {
    f = std::fopen(name, "r");
  }
  if (f != nullptr) {
    // Reads go straight to the descriptor; no stdio buffer in between.
    (void)std::setvbuf(f, nullptr, _IONBF, 0);
  }
  return f;
}

input_kind kind_of(std::FILE *f) {
  struct stat st {};
  if (fstat(fileno(f), &st) != 0) {
    return input_kind::stream;  // unknown: treat it as one that may wait
  }
  if (S_ISDIR(st.st_mode)) {
    return input_kind::directory;
  }
  if (!S_ISREG(st.st_mode)) {
    return input_kind::stream;
  }
  // The same file as stdout's: the file being written. Unless f holds
  // stdout's own descriptor, which it got because stdout was closed: then
  // stdout writes to no file, and its writes fail (f is open only for
  // reading) as a closed stdout's do.
  struct stat out {};
  if (fileno(f) != STDOUT_FILENO && fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) &&
      out.st_dev == st.st_dev && out.st_ino == st.st_ino) {
    return input_kind::is_stdout;
  }
  return input_kind::regular;
}

std::size_t read_block(std::FILE *f, std::size_t block, std::size_t ask) {
  // What the system says the pipe holds is bounded, however large or odd.
  const std::size_t held = raise_pipe(fileno(f), ask);
  return held > 0 ? std::clamp(held, line_bytes, block) / line_bytes * line_bytes : block;
}

long read_input(std::FILE *f, unsigned char *dst, std::size_t n) {
  const int fd = fileno(f);
  for (;;) {
    const ssize_t got = read(fd, dst, n);
    if (got >= 0) {
      return static_cast<long>(got);
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR) {
        return -1;
      }
    } else if (errno != EINTR) {
      return -1;
    }
  }
}

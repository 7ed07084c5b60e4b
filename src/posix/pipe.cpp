#include "common/pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace {

// want, or the most an unprivileged process may ask a pipe to hold if that
// is less; want when the limit cannot be read.
std::size_t allowed(std::size_t want) {
  const int fd = open("/proc/sys/fs/pipe-max-size", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return want;
  }
  char text[24];
  const ssize_t n = read(fd, text, sizeof text);
  (void)close(fd);
  std::size_t max = 0;
  ssize_t i = 0;
  for (; i < n && text[i] >= '0' && text[i] <= '9' && max <= want; ++i) {
    max = max * 10 + static_cast<std::size_t>(text[i] - '0');
  }
  return i > 0 ? std::min(want, max) : want;
}

}  // namespace

std::size_t raise_pipe(int fd, std::size_t want) {
  const int now = fcntl(fd, F_GETPIPE_SZ);
  if (now <= 0) {
    return 0;
  }
  const auto held = static_cast<std::size_t>(now);
  if (held >= want) {
    return held;
  }
  // Only ever a larger pipe: asking for less than it holds would shrink it.
  want = allowed(want);
  if (want <= held) {
    return held;
  }
  const int got = fcntl(fd, F_SETPIPE_SZ, static_cast<int>(want));
  return got > 0 ? static_cast<std::size_t>(got) : held;
}

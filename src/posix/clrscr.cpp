#include "console/clrscr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/format.h"

void clrscr() {
  // The terminal itself, never standard output: a redirected dump must hold
  // no escape bytes, and the screen is still cleared.
  const int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  // A background job writing to its terminal may be stopped (stty tostop);
  // only the foreground job clears the screen.
  if (tcgetpgrp(fd) != getpgrp()) {
    close(fd);
    return;
  }
  const char *p = clear_sequence;
  std::size_t left = sizeof clear_sequence - 1;
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  close(fd);
}

/*
 * Writes a whole buffer to standard output, resuming after partial writes and waiting while a
 * non-blocking descriptor is full; also closes it and tells whether it is a terminal.
 */
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "write.h"

bool write_stdout(const char *s, std::size_t n) {
  while (n > 0) {
    const ssize_t put = write(STDOUT_FILENO, s, n);
    if (put > 0) {
      s += put;
      n -= static_cast<std::size_t>(put);
    } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{STDOUT_FILENO, POLLOUT, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR) {
        return false;
      }
    } else if (put == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

// EBADF is excused only if nothing was written, as no output was lost then.
bool close_stdout(bool wrote) {
  // Linux releases the descriptor even when close is interrupted.
  return close(STDOUT_FILENO) == 0 || errno == EINTR || (!wrote && errno == EBADF);
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

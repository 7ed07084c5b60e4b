#include "common/write.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "common/pipe.h"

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

bool stdout_too_big() { return errno == EFBIG; }

bool stdout_reader_gone() {
  struct stat st {};
  if (fstat(STDOUT_FILENO, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
    return false;
  }
  // No events asked: a pipe whose read end is closed reports POLLERR, a
  // socket shut down POLLHUP, whatever is asked.
  pollfd p{STDOUT_FILENO, 0, 0};
  if (poll(&p, 1, 0) != 1 || (p.revents & (POLLERR | POLLHUP)) == 0) {
    return false;
  }
  (void)raise(SIGPIPE);  // ends the run here unless SIGPIPE is ignored or blocked
  return true;
}

bool close_stdout(bool wrote) {
  // Linux releases the descriptor even when close is interrupted.
  return close(STDOUT_FILENO) == 0 || errno == EINTR || (!wrote && errno == EBADF);
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

bool stdout_file_position(std::uint64_t *at) {
  struct stat st {};
  if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  const off_t pos =
      flags >= 0 && (flags & O_APPEND) != 0 ? st.st_size : lseek(STDOUT_FILENO, 0, SEEK_CUR);
  *at = pos > 0 ? static_cast<std::uint64_t>(pos) : 0;
  return true;
}

std::size_t stdout_pipe_size(std::size_t want) { return raise_pipe(STDOUT_FILENO, want); }

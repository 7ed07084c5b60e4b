#include "common/sparse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool stdout_takes_holes(std::uint64_t *at) {
  struct stat st {};
  if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  if (flags < 0 || (flags & O_APPEND) != 0) {
    return false;
  }
  const off_t pos = lseek(STDOUT_FILENO, 0, SEEK_CUR);
  if (pos < 0 || st.st_size > pos) {
    return false;
  }
  *at = static_cast<std::uint64_t>(pos);
  return true;
}

bool stdout_skip(std::uint64_t n) {
  return lseek(STDOUT_FILENO, static_cast<off_t>(n), SEEK_CUR) >= 0;
}

bool stdout_set_size(std::uint64_t size) {
  int r = 0;
  do {
    r = ftruncate(STDOUT_FILENO, static_cast<off_t>(size));
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

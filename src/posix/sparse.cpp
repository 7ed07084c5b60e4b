/*
 * Moves standard output's file offset, which ordinary writes share, to leave zeros as holes or to
 * place data. The two checks come first; a failed move leaves its reason in errno.
 */
#include "common/sparse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

bool stdout_takes_holes(std::uint64_t *at) {
  struct stat st {};
  if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  // With O_APPEND each write lands at the end of the file, wherever lseek has moved.
  if (flags < 0 || (flags & O_APPEND) != 0) {
    return false;
  }
  const off_t pos = lseek(STDOUT_FILENO, 0, SEEK_CUR);
  // A skip keeps what the file holds: at position 40 of 100 bytes, old data would show instead of
  // zeros.
  if (pos < 0 || st.st_size > pos) {
    return false;
  }
  *at = static_cast<std::uint64_t>(pos);
  return true;
}

namespace {

// Fails as too big: for a position no off_t holds, and for one past the
// file system's largest file, which lseek refuses with EINVAL.
bool too_big() {
  errno = EFBIG;
  return false;
}

}  // namespace

bool stdout_skip(std::uint64_t n) {
  if (n > INT64_MAX) {
    return too_big();
  }
  // Seeking past the end does not grow the file; a later write or stdout_set_size must.
  if (lseek(STDOUT_FILENO, static_cast<off_t>(n), SEEK_CUR) >= 0) {
    return true;
  }
  return errno == EINVAL ? too_big() : false;
}

bool stdout_set_size(std::uint64_t size) {
  if (size > INT64_MAX) {
    return too_big();
  }
  int r = 0;
  do {
    r = ftruncate(STDOUT_FILENO, static_cast<off_t>(size));
  } while (r != 0 && errno == EINTR);
  // ftruncate leaves the offset alone, so it is moved to the new end.
  return r == 0 && lseek(STDOUT_FILENO, static_cast<off_t>(size), SEEK_SET) >= 0;
}

// Data past the position is allowed here, unlike in stdout_takes_holes, so callers must write
// their zeros out.
bool stdout_placeable() {
  struct stat st {};
  if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  return flags >= 0 && (flags & O_APPEND) == 0;
}

bool stdout_seek(std::uint64_t at) {
  if (at > INT64_MAX) {
    return too_big();
  }
  if (lseek(STDOUT_FILENO, static_cast<off_t>(at), SEEK_SET) >= 0) {
    return true;
  }
  return errno == EINVAL ? too_big() : false;
}

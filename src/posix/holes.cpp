#include "common/holes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool find_data(std::FILE *f, std::uint64_t pos, std::uint64_t *data, std::uint64_t *end) {
  const int fd = fileno(f);
  const auto at = static_cast<off_t>(pos);
  off_t d = lseek(fd, at, SEEK_DATA);
  if (d < 0 && errno == ENXIO) {
    // No data from pos on: a hole up to the end of the file, if any.
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      return false;
    }
    d = st.st_size > at ? st.st_size : at;
    *data = *end = static_cast<std::uint64_t>(d);
    return lseek(fd, d, SEEK_SET) == d;
  }
  if (d < at) {
    return false;  // no hole support here (EINVAL), or a failure: read it all
  }
  const off_t h = lseek(fd, d, SEEK_HOLE);
  if (h < d || lseek(fd, d, SEEK_SET) != d) {
    (void)lseek(fd, at, SEEK_SET);
    return false;
  }
  *data = static_cast<std::uint64_t>(d);
  *end = static_cast<std::uint64_t>(h);
  return true;
}

bool may_have_holes(std::FILE *f) {
  struct stat st {};
  if (fstat(fileno(f), &st) != 0 || st.st_blocks < 0) {
    return true;  // cannot tell: look for them
  }
  if (st.st_size <= 0) {
    return false;
  }
  // st_blocks counts 512-byte units, whatever the file system's block size.
  // Compared without multiplying, so no size the system reports overflows.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  return static_cast<std::uint64_t>(st.st_blocks) < size / 512 + (size % 512 != 0 ? 1 : 0);
}

// Windows: no hole is left, the zeros are written, and the position after
// the last zero is the file's end. A fragment's lines are placed by moving
// the position of a disk file.
#include "common/sparse.h"

#include <windows.h>

bool stdout_takes_holes(std::uint64_t * /*at*/) { return false; }

bool stdout_skip(std::uint64_t /*n*/) { return false; }

bool stdout_set_size(std::uint64_t /*size*/) { return false; }

// cmd's >> opens the file and moves to its end, with no appending of its
// own: such a handle is placed like any other.
bool stdout_placeable() { return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_DISK; }

bool stdout_seek(std::uint64_t at) {
  if (at > INT64_MAX) {
    SetLastError(ERROR_FILE_TOO_LARGE);
    return false;
  }
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(at);
  return SetFilePointerEx(GetStdHandle(STD_OUTPUT_HANDLE), to, nullptr, FILE_BEGIN) != 0;
}

#include "common/write.h"

#include <windows.h>

// WriteFile, not the C runtime: no CR is added before LF, and a pipe whose
// reader has left fails with its own error (ERROR_NO_DATA or
// ERROR_BROKEN_PIPE), where the runtime reports only EINVAL.
bool write_stdout(const char *s, std::size_t n) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  while (n > 0) {
    constexpr std::size_t most = DWORD{1} << 30;
    DWORD put = 0;
    if (WriteFile(out, s, static_cast<DWORD>(n < most ? n : most), &put, nullptr) == 0) {
      return false;  // a closed pipe, a full disk, no stdout: the run stops
    }
    if (put == 0) {
      Sleep(1);  // a full pipe in non-blocking mode: wait, drop nothing
      continue;
    }
    s += put;
    n -= put;
  }
  return true;
}

bool stdout_too_big() { return GetLastError() == ERROR_FILE_TOO_LARGE; }

// A pipe whose reader has gone is seen at the next write.
bool stdout_reader_gone() { return false; }

// Every write error was seen by WriteFile itself; closing adds none.
bool close_stdout(bool /*wrote*/) { return true; }

namespace {

bool is_console(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

bool stdout_is_terminal() { return is_console(STD_OUTPUT_HANDLE); }

bool stderr_is_terminal() { return is_console(STD_ERROR_HANDLE); }

bool stdout_file_position(std::uint64_t *at) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (GetFileType(out) != FILE_TYPE_DISK) {
    return false;
  }
  LARGE_INTEGER pos{};
  *at = SetFilePointerEx(out, LARGE_INTEGER{}, &pos, FILE_CURRENT) != 0 && pos.QuadPart > 0
            ? static_cast<std::uint64_t>(pos.QuadPart)
            : 0;
  return true;
}

std::size_t stdout_pipe_size(std::size_t /*want*/) { return 0; }

// Windows start-up: the command line as UTF-16, turned into the UTF-8
// arguments the shared driver takes; binary standard streams; a UTF-8
// console while the program runs.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "win/wide.h"

// The program's main() (src/viewer/main.cpp or src/undump/main.cpp), renamed
// for this build by CMake.
int nibrox_main(int argc, char **argv);

namespace {

UINT saved_cp = 0;  // the console's output code page before the run; 0: none changed

void restore_code_page() {
  if (saved_cp != 0) {
    (void)SetConsoleOutputCP(saved_cp);
  }
}

// Ctrl-C and Ctrl-Break end the process; the console keeps its code page.
BOOL WINAPI on_console_event(DWORD /*event*/) {
  restore_code_page();
  return FALSE;  // the default handler then ends the process
}

}  // namespace

int wmain(int n, wchar_t **warr) {
  // The C runtime would turn LF into CR LF on stderr; stdout is written with
  // WriteFile and never goes through it, but set it too.
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);

  // Names are printed in UTF-8, so the console must show UTF-8.
  const UINT cp = GetConsoleOutputCP();
  if (cp != 0 && cp != CP_UTF8) {
    saved_cp = cp;
    (void)SetConsoleCtrlHandler(on_console_event, TRUE);
    (void)SetConsoleOutputCP(CP_UTF8);
  }

  // One block for the pointers and all the names, each at most three bytes a unit.
  std::size_t bytes = 0;
  for (int i = 0; i < n; ++i) {
    bytes += 3 * std::wcslen(warr[i]) + 1;
  }
  const std::size_t table = (static_cast<std::size_t>(n) + 1) * sizeof(char *);
  auto **arr = static_cast<char **>(std::malloc(table + bytes));
  if (arr == nullptr) {  // a command line holds at most 32,767 units: never in practice
    restore_code_page();
    return 1;
  }
  char *text = reinterpret_cast<char *>(arr) + table;
  for (int i = 0; i < n; ++i) {
    arr[i] = text;
    text += utf8_from_wide(warr[i], text) + 1;
  }
  arr[n] = nullptr;

  const int status = nibrox_main(n, arr);
  std::free(arr);
  restore_code_page();
  return status;
}

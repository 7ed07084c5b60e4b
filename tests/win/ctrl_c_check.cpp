// Run on a console: starts nibrox.exe on the console's own input (a read
// that waits), waits until it has switched the console to UTF-8, sends
// Ctrl-C to the console, and checks that the code page is back. Exit 0 when
// it is; the reason on stdout otherwise.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::puts("usage: ctrl_c_check NIBROX_EXE");
    return 2;
  }
  const UINT before = GetConsoleOutputCP();
  if (before == 0 || before == CP_UTF8) {
    std::printf("no console, or one already in UTF-8 (%u): nothing to show\n", before);
    return 2;
  }
  // This process outlives the Ctrl-C. (A null handler would be inherited,
  // and nibrox would ignore it too.)
  (void)SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE);
  std::string line = std::string("\"") + argv[1] + "\" CONIN$";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                     &pi) == 0) {
    std::printf("CreateProcess: %lu\n", GetLastError());
    return 1;
  }
  int waited = 0;
  while (GetConsoleOutputCP() != CP_UTF8 && waited < 20000) {
    Sleep(10);
    waited += 10;
  }
  const bool switched = GetConsoleOutputCP() == CP_UTF8;
  (void)GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  const bool ended = WaitForSingleObject(pi.hProcess, 20000) == WAIT_OBJECT_0;
  if (!ended) {
    TerminateProcess(pi.hProcess, 255);
  }
  const UINT after = GetConsoleOutputCP();
  (void)SetConsoleOutputCP(before);
  std::printf("\ncode page %u, %u while running, %u after Ctrl-C%s\n", before,
              switched ? CP_UTF8 : 0, after, ended ? "" : " (did not end)");
  return switched && ended && after == before ? 0 : 1;
}

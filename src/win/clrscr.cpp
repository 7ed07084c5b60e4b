#include "console/clrscr.h"

#include <windows.h>

void clrscr() {
  // The console itself, never standard output: a redirected dump holds no
  // escape bytes, and the screen is still cleared.
  const HANDLE con =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (con == INVALID_HANDLE_VALUE) {
    return;  // no console
  }
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(con, &info) != 0) {
    // The whole buffer, blanks in the current colours, cursor home.
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    const COORD home{0, 0};
    DWORD done = 0;
    (void)FillConsoleOutputCharacterW(con, L' ', cells, home, &done);
    (void)FillConsoleOutputAttribute(con, info.wAttributes, cells, home, &done);
    (void)SetConsoleCursorPosition(con, home);
  }
  CloseHandle(con);
}

// Prints the console's output code page: what the Windows chcp shows, and
// what Wine's chcp does not (it shows the input one).
#include <windows.h>

#include <cstdio>

int main() {
  std::printf("%u\n", GetConsoleOutputCP());
  return 0;
}

# -DNIBROX_STATIC=ON links every program statically, for a binary that runs
# on any Linux of its architecture, with no C library installed. It is
# static-pie (ASLR kept, RELRO with immediate binding) where the toolchain
# links a static-pie program that calls the C library's string functions,
# which some do not: a root without rcrt1.o, or i386's fortified memset,
# an IFUNC that static-pie cannot call. Elsewhere it is plain -static, not
# position-independent: no dynamic section, so nothing is bound at run time,
# lazily or not, and RELRO still covers what the start-up code writes.
# Where it was decided goes into the cache as NIBROX_STATIC_PIE.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-O2 -fPIE -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
check_cxx_source_compiles([[
#include <cstring>
#include <unistd.h>
int main(int argc, char **argv) {
  char b[64];
  memset(b, argc, sizeof b - argc);
  memcpy(b, argv[0], strlen(argv[0]) % 8);
  return write(1, b, argc) < 0;
}]] NIBROX_STATIC_PIE)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(NIBROX_STATIC_PIE)
  # Last on the link line: CMake puts -pie after any link flag, and a -pie
  # after -static-pie would make the program dynamic again.
  set(CMAKE_CXX_STANDARD_LIBRARIES "${CMAKE_CXX_STANDARD_LIBRARIES} -static-pie")
  message(STATUS "Static programs: static-pie")
else()
  set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
  add_link_options(-static -no-pie)
  message(STATUS "Static programs: plain -static (the toolchain does not link static-pie)")
endif()

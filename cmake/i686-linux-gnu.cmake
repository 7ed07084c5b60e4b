# i386 (32-bit x86), with g++-i686-linux-gnu; the result runs natively on
# amd64 with libc6-i386.
set(nibrox_triplet i686-linux-gnu)
set(nibrox_processor i686)
set(nibrox_deb_arch i386)
set(nibrox_emulator "")
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)

# mips64el (64-bit MIPS, little-endian), with g++-mips64el-linux-gnuabi64; the
# tests run under qemu-mips64el.
set(nibrox_triplet mips64el-linux-gnuabi64)
set(nibrox_processor mips64)
set(nibrox_deb_arch mips64el)
set(nibrox_emulator qemu-mips64el)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)

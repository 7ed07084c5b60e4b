# armel (32-bit ARMv5TE, soft float), with g++-arm-linux-gnueabi; the tests
# run under qemu-arm.
set(nibrox_triplet arm-linux-gnueabi)
set(nibrox_processor armv5tel)
set(nibrox_deb_arch armel)
set(nibrox_emulator qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)

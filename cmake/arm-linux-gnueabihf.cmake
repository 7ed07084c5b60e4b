# armhf (32-bit ARMv7, hard float), with g++-arm-linux-gnueabihf; the tests
# run under qemu-arm.
set(nibrox_triplet arm-linux-gnueabihf)
set(nibrox_processor armv7l)
set(nibrox_deb_arch armhf)
set(nibrox_emulator qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)

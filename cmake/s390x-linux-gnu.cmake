# s390x (64-bit IBM Z, big-endian), with g++-s390x-linux-gnu; the tests run
# under qemu-s390x.
set(nibrox_triplet s390x-linux-gnu)
set(nibrox_processor s390x)
set(nibrox_deb_arch s390x)
set(nibrox_emulator qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)

# arm64 (64-bit ARM), with g++-aarch64-linux-gnu; the tests run under
# qemu-aarch64.
set(nibrox_triplet aarch64-linux-gnu)
set(nibrox_processor aarch64)
set(nibrox_deb_arch arm64)
set(nibrox_emulator qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)

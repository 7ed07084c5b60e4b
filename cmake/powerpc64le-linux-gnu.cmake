# ppc64el (64-bit POWER, little-endian), with g++-powerpc64le-linux-gnu; the
# tests run under qemu-ppc64le.
set(nibrox_triplet powerpc64le-linux-gnu)
set(nibrox_processor ppc64le)
set(nibrox_deb_arch ppc64el)
set(nibrox_emulator qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)

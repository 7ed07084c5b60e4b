# What every Linux cross build shares, included by the small toolchain file
# of each target (cmake/TRIPLET.cmake), which sets before it:
#   nibrox_triplet    the GNU triplet of Debian's cross compiler (g++-TRIPLET)
#   nibrox_processor  CMAKE_SYSTEM_PROCESSOR, as uname -m names it there
#   nibrox_deb_arch   the Debian architecture the .deb is labelled with
#   nibrox_emulator   the qemu-user program the tests run under (package
#                     qemu-user), or empty where the binary runs natively
# The emulator finds the target's loader in the cross toolchain's root,
# /usr/TRIPLET, and is told to take the C library from there too: where the
# target's own libc6 is installed as a second dpkg architecture, the host's
# ld.so.cache names that one, a build that need not match the cross root's
# loader (arm64's libc6 2.36-9+deb12u15 under libc6-arm64-cross 2.36-8's
# loader hung every fork).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${nibrox_processor})

set(CMAKE_C_COMPILER ${nibrox_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${nibrox_triplet}-g++)

# Libraries and headers from the target's root only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${nibrox_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Read by CMakeLists.txt, which labels the package with it.
set(NIBROX_DEBIAN_ARCH ${nibrox_deb_arch})
if(nibrox_emulator)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${nibrox_emulator} -L /usr/${nibrox_triplet}
    -E LD_LIBRARY_PATH=/usr/${nibrox_triplet}/lib)
endif()

# Hardening for the Linux builds, tests included, so they test what ships:
# stack protector, stack clash protection, fortified C library calls, full
# RELRO with immediate binding, PIE, and the processor's branch protection.
# The CET and BTI markings stay as the linker finds them: Debian 12's start
# files have no landing pads, so forcing them on would be a lie.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -fstack-clash-protection)
# Fortify needs the optimiser, and the sanitizers check those calls their own
# way. -U first: a level set before (by a build type or the caller) would
# clash. glibc takes level 3 from compilers that can check it (GCC 12, clang
# 9) and falls back to 2 on older ones.
if(NOT NIBROX_SANITIZE AND NOT NIBROX_FUZZ)
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>")
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i[3-6]86)$")
  add_compile_options(-fcf-protection)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  add_compile_options(-mbranch-protection=standard)
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)

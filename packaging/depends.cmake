# Read by cpack, through packaging/cpack.cmake, where dpkg-shlibdeps cannot
# serve: in a cross build (the cross toolchain's C library is registered
# under another package's name) or where dpkg-dev or file is missing. The
# Depends then come from the binary itself: each library it loads (only the
# C library is expected, and its loader, which holds arm64's stack protector
# guard; libc6 has both) with the newest symbol version it asks of them.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_NIBROX_BINARY)
  # readelf's words in English, whatever the caller's language.
  set(ENV{LC_ALL} C)
  unset(ENV{LANGUAGE})
  execute_process(COMMAND ${CPACK_NIBROX_READELF} -d -l -V ${CPACK_NIBROX_BINARY}
    OUTPUT_VARIABLE elf RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${CPACK_NIBROX_BINARY}")
  endif()
  # The loader is the program interpreter, by whatever name the architecture
  # gives it (ld-linux-aarch64.so.1, ld64.so.2, ld.so.1...).
  string(REGEX MATCH "Requesting program interpreter: [^]\n]*" loader "${elf}")
  string(REGEX REPLACE ".*/" "" loader "${loader}")
  if(NOT loader)
    message(FATAL_ERROR "no program interpreter in ${CPACK_NIBROX_BINARY}")
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${elf}")
  foreach(line IN LISTS needed)
    string(REGEX REPLACE ".*\\[(.*)\\].*" "\\1" lib "${line}")
    if(NOT lib STREQUAL "libc.so.6" AND NOT lib STREQUAL loader)
      message(FATAL_ERROR "no Debian package known for ${lib}: add it here")
    endif()
  endforeach()
  string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" versions "${elf}")
  set(newest 0)
  foreach(v IN LISTS versions)
    string(REGEX REPLACE "Name: GLIBC_" "" v "${v}")
    if(v VERSION_GREATER newest)
      set(newest ${v})
    endif()
  endforeach()
  if(newest STREQUAL "0")
    message(FATAL_ERROR "no C library symbol versions in ${CPACK_NIBROX_BINARY}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${newest})")
endif()

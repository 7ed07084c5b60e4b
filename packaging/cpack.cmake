# Read by cpack before it installs anything. Every time stamp it writes, and
# the one strip puts in the Windows exe, is SOURCE_DATE_EPOCH when set, so
# it is set here, unless the caller has, to the newest changelog entry's
# time: the same sources give the same packages. Where dpkg-shlibdeps cannot
# serve, packaging/depends.cmake gives the .deb's Depends.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  file(STRINGS "${CPACK_NIBROX_CHANGELOG}" trailers REGEX "^ -- .*>  ")
  list(GET trailers 0 trailer)
  string(REGEX REPLACE "^ -- .*>  " "" date "${trailer}")
  execute_process(COMMAND date -u -d "${date}" +%s OUTPUT_VARIABLE epoch
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "no time read from the changelog's trailer: ${trailer}")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
if(CPACK_NIBROX_BINARY)
  include("${CPACK_NIBROX_DEPENDS}")
endif()

# Run by cpack on the packages it has made, to make them again so that the
# same files give the same bytes on any machine. cpack leaves two things to
# the machine:
# - in a .deb, Installed-Size counts each directory at the size its file
#   system gives it; dpkg-deb builds the package again, owned by root, with
#   the size counted as dpkg-gencontrol counts it: each file in KiB rounded
#   up, each directory as 1;
# - in a zip, the files come in the order the file system lists them, with
#   their owner's ids; Info-ZIP makes it again with the names sorted, no
#   extra fields, and DOS times in UTC.
# Time stamps are SOURCE_DATE_EPOCH's where it is set.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed: ${command}")
  endif()
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/repack")
  file(REMOVE_RECURSE "${tree}")
  if(package MATCHES "\\.deb$")
    find_program(DPKG_DEB dpkg-deb)
    if(NOT DPKG_DEB)
      message(WARNING "dpkg-deb not found: ${package} is left as cpack made it")
      continue()
    endif()
    # Unpacked under umask 022, whatever the caller's, so the modes are the package's.
    run(sh -c "umask 022 && \"$2\" --raw-extract \"$0\" \"$1\"" "${package}" "${tree}" "${DPKG_DEB}")
    file(GLOB_RECURSE entries LIST_DIRECTORIES true "${tree}/*")
    set(kib 0)
    foreach(entry IN LISTS entries)
      file(RELATIVE_PATH name "${tree}" "${entry}")
      if(name MATCHES "^DEBIAN(/|$)")
        continue()
      elseif(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
        math(EXPR kib "${kib} + 1")
      else()
        file(SIZE "${entry}" size)
        math(EXPR kib "${kib} + (${size} + 1023) / 1024")
      endif()
    endforeach()
    file(READ "${tree}/DEBIAN/control" control)
    string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control "${control}")
    file(WRITE "${tree}/DEBIAN/control" "${control}")
    file(REMOVE "${package}")
    run(${DPKG_DEB} --root-owner-group -Zxz --build "${tree}" "${package}")
  elseif(package MATCHES "\\.zip$")
    find_program(ZIP zip)
    if(NOT ZIP)
      message(FATAL_ERROR "zip not found: install it (Debian package zip)")
    endif()
    run(sh -c "umask 022 && mkdir \"$1\" && cd \"$1\" && \"$2\" -E tar xf \"$0\""
      "${package}" "${tree}" "${CMAKE_COMMAND}")
    file(GLOB_RECURSE files RELATIVE "${tree}" "${tree}/*")
    list(SORT files)
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
      list(TRANSFORM files PREPEND "${tree}/" OUTPUT_VARIABLE paths)
      run(touch -d "@$ENV{SOURCE_DATE_EPOCH}" ${paths})
    endif()
    file(REMOVE "${package}")
    run(${CMAKE_COMMAND} -E chdir "${tree}" ${CMAKE_COMMAND} -E env TZ=UTC
      ${ZIP} -q -X -D -9 "${package}" ${files})
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()

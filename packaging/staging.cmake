# Run by cpack on the staged tree, before it is packed. Directories get
# 0755, whatever the umask of whoever packs: cpack creates them with it.
# The Linux binaries also lose .comment (the compilers' version strings) and
# .note, which strip keeps and Debian leaves out.
file(GLOB_RECURSE dirs LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(dir IN LISTS dirs)
  if(IS_DIRECTORY "${dir}" AND NOT IS_SYMLINK "${dir}")
    file(CHMOD "${dir}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
      GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()

foreach(program nibrox nibrox-undump)
  set(binary "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/${program}")
  if(CPACK_GENERATOR STREQUAL "DEB" AND EXISTS "${binary}")
    execute_process(COMMAND ${CPACK_NIBROX_STRIP} --remove-section=.comment --remove-section=.note
      "${binary}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "strip failed on ${binary}")
    endif()
  endif()
endforeach()

# The Windows zip: nibrox.exe and nibrox-undump.exe, a README for Windows users, the licence and
# the manuals as plain text, side by side in one folder, as Windows programs
# ship. Every text file has CR LF lines, for any Windows editor.
find_program(GROFF groff REQUIRED)

# The exe's version resource, and no link time stamp in it, so the same
# sources give the same bytes.
enable_language(RC)
foreach(pair "nibrox:nibrox, a console hex viewer"
    "nibrox-undump:nibrox-undump, turns a nibrox dump back into bytes")
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 rc_name)
  list(GET pair 1 rc_description)
  configure_file(packaging/version.rc.in ${CMAKE_BINARY_DIR}/${rc_name}-version.rc @ONLY)
  target_sources(${rc_name} PRIVATE ${CMAKE_BINARY_DIR}/${rc_name}-version.rc)
  target_link_options(${rc_name} PRIVATE LINKER:--no-insert-timestamp)
endforeach()

# The man pages rendered at build time, with -rW1 so they speak of Windows:
# UTF-8 text without groff's overstrike bold and underline, with a byte
# order mark so every Windows editor shows the accents.
set(text_files)
foreach(pair "docs/nibrox.1:nibrox.txt" "docs/nibrox.es.1:nibrox.es.txt"
    "docs/nibrox-undump.1:nibrox-undump.txt" "docs/nibrox-undump.es.1:nibrox-undump.es.txt")
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 from)
  list(GET pair 1 to)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${to}
    COMMAND sh -c "{ printf '\\357\\273\\277'; \"$0\" -man -rW1 -Tutf8 -P-cbou \"$1\" | sed 's/$/\\r/'; } > \"$2\""
      ${GROFF} ${PROJECT_SOURCE_DIR}/${from} ${CMAKE_BINARY_DIR}/${to}
    DEPENDS ${PROJECT_SOURCE_DIR}/${from}
    VERBATIM)
  list(APPEND text_files ${CMAKE_BINARY_DIR}/${to})
endforeach()
# The README and the licence with CR LF lines.
foreach(pair "packaging/README-windows.txt:README.txt" "LICENSE:LICENSE.txt")
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 from)
  list(GET pair 1 to)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${to}
    COMMAND sh -c "sed 's/$/\\r/' \"$0\" > \"$1\"" ${PROJECT_SOURCE_DIR}/${from} ${CMAKE_BINARY_DIR}/${to}
    DEPENDS ${PROJECT_SOURCE_DIR}/${from}
    VERBATIM)
  list(APPEND text_files ${CMAKE_BINARY_DIR}/${to})
endforeach()
add_custom_target(windows_text ALL DEPENDS ${text_files})

install(TARGETS nibrox nibrox-undump RUNTIME DESTINATION .)
install(FILES ${text_files} DESTINATION .)

set(CPACK_PACKAGE_NAME nibrox)
set(CPACK_PACKAGE_FILE_NAME nibrox-${PROJECT_VERSION}-win64)
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)  # the symbols would more than triple the exe
# Directories 0755 whatever the umask, as in the .deb.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/staging.cmake)
# The zip made again with its names sorted, and DOS times in UTC.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/repack.cmake)

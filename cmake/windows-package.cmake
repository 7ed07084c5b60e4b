# The Windows zip: nibrox.exe, the README, the licence and the manual as
# plain text, side by side in one folder, as Windows programs ship.
find_program(GROFF groff REQUIRED)

# The man page rendered at build time: UTF-8 text without groff's overstrike
# bold and underline, with CR LF and a byte order mark so every Windows
# editor shows the accents.
set(manual_txt ${CMAKE_BINARY_DIR}/nibrox.txt)
add_custom_command(OUTPUT ${manual_txt}
  COMMAND sh -c "{ printf '\\357\\273\\277'; \"$0\" -man -Tutf8 -P-cbou \"$1\" | sed 's/$/\\r/'; } > \"$2\""
    ${GROFF} ${PROJECT_SOURCE_DIR}/docs/nibrox.1 ${manual_txt}
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/nibrox.1
  VERBATIM)
add_custom_target(manual_txt ALL DEPENDS ${manual_txt})

install(TARGETS nibrox RUNTIME DESTINATION .)
install(FILES README.md DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
install(FILES ${manual_txt} DESTINATION .)

set(CPACK_PACKAGE_NAME nibrox)
set(CPACK_PACKAGE_FILE_NAME nibrox-${PROJECT_VERSION}-win64)
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)  # the symbols would more than triple the exe

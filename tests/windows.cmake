# The Windows build's tests, run from Linux under Wine (the toolchain file
# makes Wine the emulator for the Windows test binaries).

# GoogleTest from Debian's sources, built with the cross compiler.
set(GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build for Windows")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(CMAKE_POLICY_DEFAULT_CMP0069 NEW)  # its minimum version predates the LTO policy
add_subdirectory(${GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Its visibility attributes mean nothing for PE files: quiet, and no LTO.
foreach(target gtest gtest_main)
  set_target_properties(${target} PROPERTIES INTERPROCEDURAL_OPTIMIZATION OFF)
  target_compile_options(${target} PRIVATE -Wno-attributes)
endforeach()
include(GoogleTest)

# The formatters (the vector one is chosen at run time here too), the name
# conversions, and the exe started the Windows way.
add_executable(nibrox_win_tests lines_test.cpp wide_test.cpp windows_test.cpp)
target_link_libraries(nibrox_win_tests PRIVATE nibrox_viewer GTest::gtest_main)
target_compile_definitions(nibrox_win_tests PRIVATE NIBROX_BIN="$<TARGET_FILE:nibrox>"
  NIBROX_UNDUMP_BIN="$<TARGET_FILE:nibrox-undump>")
add_dependencies(nibrox_win_tests nibrox nibrox-undump)
# Wine names Linux files in the codeset of the locale it runs in: in the C
# locale of a fresh root shell it cannot create a file named año.bin. Every
# test here runs in one UTF-8 locale, whatever the caller's.
set(wine_locale LC_ALL=C.UTF-8)
if(NOT WINE_PROGRAM)
  nibrox_left_out("the Windows build's tests: Lines.*, Wide.*, Windows.*, blackbox.under_wine, \
terminal.wine_tmux, packaging.zip" wine)
  return()
endif()
# Listed when ctest runs, so building needs no Wine.
gtest_discover_tests(nibrox_win_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  PROPERTIES ENVIRONMENT ${wine_locale})

# The black-box suite of the Linux build, run against nibrox.exe under Wine.
# Skipped only what Windows cannot have: each case's reason beside it.
set(NIBROX_HOST_TESTS "" CACHE FILEPATH "The Linux build's tests/nibrox_tests")
if(NIBROX_HOST_TESTS)
  set(skip
    Stdout.ReaderLeavingEarlyEndsTheRunThroughSigpipe    # an exit of 141 through SIGPIPE
    SpecialFiles.ProcFileOfSizeZeroIsDumped              # /proc
    SpecialFiles.EndlessInputRunsInFlatMemoryUntilKilled # /proc, and it runs the Linux binary
    Names/BadName.IsReportedAndTheNextFileDumped/PermissionDenied  # setpriv
    Driver.NamesAreUsedVerbatim        # names with a newline or bytes that are not UTF-8
    Names.TwentyThousandArgumentsInOneRun                # 32,767 characters at most
    Names/BadName.IsReportedAndTheNextFileDumped/LongerThanTheOutputBuffer  # 32,767 characters
    Syscalls/Injected.*                # strace injects faults into Linux system calls
    Syscalls/ClosingStdout.*           # the same
    Tail/Runs.*/ReadErrorAfterAFold    # the same, for a read error after a run
    Holes.ThirtyTwoGibFileIsDumpedWithoutReadingItsHoles # no hole finding; strace counts reads
    Streams/Live.*StdinPipe*           # /dev/stdin is a Linux name
    Stdout/Sinks.*/LiveInput*          # /dev/stdin, as above
    Placement.WritesIntoAFileEndOn128KiBBoundaries  # strace counts Linux system calls
    Pipes/Sizes.*                      # the same; and Windows' pipes keep their size
    Pipes/Flush.*                      # the same: a pipe is written as a device is
    Stdout/FoldReaderLeaves.*          # no SIGPIPE, and a fold is not looked at: the
                                       # reader's leaving shows at the next write
    Streams/Live.*ToPty                # a pty is not a console: see terminal.wine_tmux
    Streams/Live.*FifoToPipe           # Wine opens a Linux FIFO without waiting for a
    Streams.DumpBeforeAFifoIsOutWhileItsOpenWaits  # writer, and reads its end at once
    Redirections/OutputAsInput.*       # Wine cannot name the file behind a Linux fd: see windows_test
    Redirections.SameInodeOnAnotherFileSystemIsDumped  # Linux mounts in a namespace
    Devices/Opens.*                    # strace counts Linux system calls
    Devices.RandomInputIsWrittenOutBeforeEachRead  # the same
    Terminal.*                         # a pty as controlling terminal: see terminal.wine_tmux
    Undump.SparseFileComesBackSparse   # Windows leaves no holes: the zeros are written
    Undump.UnreadableDumpIsAnError     # a folder does not open as a file: Error:fopen
    Edge/OwnOutput.*                   # Wine cannot name the file behind a Linux fd: see windows_test
    Edge/NamesOnATerminal.*)           # a pty is no console, and the names hold bytes that are
                                       # not UTF-8: see terminal.wine_tmux
  list(JOIN skip ":" filter)
  add_test(NAME blackbox.under_wine COMMAND ${NIBROX_HOST_TESTS} --gtest_filter=-${filter})
  set_tests_properties(blackbox.under_wine PROPERTIES ENVIRONMENT
    "NIBROX_TEST_BINARY=$<TARGET_FILE:nibrox>;NIBROX_TEST_UNDUMP=$<TARGET_FILE:nibrox-undump>;NIBROX_TEST_LAUNCHER=${WINE_PROGRAM};${wine_locale}")
else()
  message(STATUS "Tests left out: blackbox.under_wine (-DNIBROX_HOST_TESTS names the Linux \
build's tests/nibrox_tests)")
endif()

set(fixture16 ${CMAKE_CURRENT_SOURCE_DIR}/fixture16.bin)
find_program(TMUX tmux)
if(TMUX)
  add_executable(console_cp win/console_cp.cpp)
  add_executable(ctrl_c_check win/ctrl_c_check.cpp)
  nibrox_script_test(terminal wine_tmux sh ${WINE_PROGRAM} $<TARGET_FILE:nibrox> ${fixture16}
    $<TARGET_FILE:console_cp> $<TARGET_FILE:ctrl_c_check> $<TARGET_FILE:nibrox-undump>)
  set_tests_properties(terminal.wine_tmux PROPERTIES ENVIRONMENT ${wine_locale})
else()
  nibrox_left_out("terminal.wine_tmux" tmux)
endif()
nibrox_script_test(packaging packaging/zip sh ${CMAKE_BINARY_DIR} ${WINE_PROGRAM} ${fixture16}
  ${PROJECT_VERSION} ${CMAKE_RC_COMPILER} ${PROJECT_SOURCE_DIR}/packaging/changelog)
set_tests_properties(packaging.zip PROPERTIES ENVIRONMENT ${wine_locale})

// Writing to standard output: the part that depends on the system.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes all n bytes to standard output. Interrupted writes are retried and a
// non-blocking stdout is waited on, so no byte is ever dropped. False when a
// write failed for good (a full disk, a closed pipe, a bad descriptor).
bool write_stdout(const char *s, std::size_t n);

// Right after a write to standard output, or a skip or size change of its
// file (common/sparse.h), has failed: true when it failed because the file
// would grow past what the system lets it be (a limit on the size of files,
// as ulimit -f sets; the file system's largest file).
bool stdout_too_big();

// True when standard output is a pipe, a FIFO or a socket whose reader has
// gone (the read end closed, the socket shut down), so that any write would
// fail; SIGPIPE is then raised first, as that write would. Never true for a
// terminal, a file or a device, nor on Windows.
bool stdout_reader_gone();

// Closes standard output; false if that reports an error. A stdout that was
// never open is only an error if something was written to it.
bool close_stdout(bool wrote);

// True when standard output is a terminal (a console on Windows).
bool stdout_is_terminal();
// The same for standard error.
bool stderr_is_terminal();

// When standard output is a regular file: true, with where in it the next
// write goes (its end when it was opened for appending). False for anything
// else: a pipe, a terminal, a device, a closed stdout.
bool stdout_file_position(std::uint64_t *at);

// When standard output is a pipe: asks for it to hold want bytes (or as many
// as the system lets it) and returns what it holds then, whether or not the
// request was granted. 0 for anything else, and always on Windows, whose
// pipes are left as they are.
std::size_t stdout_pipe_size(std::size_t want);

// Opening and reading the files to dump: the part that depends on the system.
#pragma once

#include <cstddef>
#include <cstdio>

// What an opened input is, as far as the dump cares.
enum class input_kind {
  regular,    // a file on disk: reads never wait
  directory,  // cannot be dumped
  is_stdout,  // the very file standard output goes to: dumping it would feed on itself
  stream,     // a pipe, FIFO, terminal or device: a read may wait for data
};

// True when opening name may wait (a FIFO waits for a writer, a device for
// its line): anything that is not a regular file.
bool open_may_wait(const char *name);

// Opens name to read its bytes as they are; null when it cannot be opened.
std::FILE *open_input(const char *name);

input_kind kind_of(std::FILE *f);

// How many bytes to read f in at a time, for an input of kind stream: block,
// or for a pipe or a FIFO, which is first asked to hold ask bytes so that
// its writer can run ahead, what it holds if that is less. block is a
// multiple of line_bytes (common/format.h), and so is the result, which is
// at least line_bytes.
std::size_t read_block(std::FILE *f, std::size_t block, std::size_t ask);

// Reads up to n bytes into dst: the count, 0 at the end of the data, -1 on a
// read error. Interrupted reads are retried; on a non-blocking descriptor it
// waits for data instead of failing.
long read_input(std::FILE *f, unsigned char *dst, std::size_t n);

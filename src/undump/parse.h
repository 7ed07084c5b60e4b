// Reading a dump back: the format, line by line, into the bytes it shows.
#pragma once

#include <cstddef>

// Where a dump's text comes from: read() puts up to n bytes at dst and
// returns their count, 0 at the end, -1 when reading fails.
struct dump_source {
  long (*read)(void *ctx, unsigned char *dst, std::size_t n);
  void *ctx;
  const char *name;  // for the messages
};

enum class undump_status {
  whole,       // every byte of every file was in the dump
  file_error,  // the dump says a file could not be opened or read
  malformed,   // a line the reader does not understand: the run stops
  unreadable,  // reading the dump failed, or writing the bytes did
};

// Writes the bytes of every file in the dump through undump_out. Each
// problem is reported on stderr, naming the dump and the line.
undump_status undump(const dump_source &src);

// Reading a dump back: the format, line by line, into the bytes it shows.
#pragma once

#include <cstddef>

// What an input is, as its first line shows: the whole output of a run of
// nibrox, or a fragment, dump lines alone, each written at its own offset in
// the file standard output writes.
enum class dump_kind { none, whole, fragment };

// Where a dump's text comes from: read() puts up to n bytes at dst and
// returns their count, 0 at the end, -1 when reading fails.
struct dump_source {
  long (*read)(void *ctx, unsigned char *dst, std::size_t n);
  void *ctx;
  const char *name;  // for the messages
  // The kind of the inputs read so far in the run (none before one that
  // holds a line), which an input of the other kind may not follow; null
  // where the input stands alone.
  dump_kind *run = nullptr;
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

// Buffered standard output of nibrox-undump: the bytes a dump holds, with
// runs of repeated lines expanded and zeros left as holes where they can be.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for n bytes (n <= line_bytes) to be written at; finish with uout_commit.
unsigned char *uout_reserve(std::size_t n);
void uout_commit(std::size_t n);
void uout_bytes(const unsigned char *s, std::size_t n);
// count copies of the len bytes (1 to line_bytes) at g.
void uout_repeat(const unsigned char *g, std::size_t len, std::uint64_t count);
// True once a write has failed: nothing more is written, and the run stops.
// A failure because the file grew too big for the system is said on stderr.
bool uout_failed();
// Flushes, gives a hole at the end its size, and leaves the position at the
// file's end; false if anything failed (a hole past the largest file any
// system takes fails only here). The output stays open, and the next byte
// starts a new run.
bool uout_finish();
// True once anything has been written.
bool uout_wrote();

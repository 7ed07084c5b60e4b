// Buffered standard output of nibrox-undump: the bytes a dump holds, with
// runs of repeated lines expanded and zeros left as holes where they can be.
#pragma once

#include <cstddef>
#include <cstdint>

// Where the next bytes go, and in *room how many fit there: line_bytes at
// least (the buffer is written first if fewer do). Finish with uout_commit.
unsigned char *uout_space(std::size_t *room);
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
// For a fragment, whose lines go at their own offsets: whether standard
// output is a file they can be placed in (common/sparse.h).
bool uout_placeable();
// The bytes that follow go at position pos of standard output's file, the
// bytes before them at theirs: nothing between is written or skipped. From
// the first call until uout_finish every byte is written, zeros too, as
// they replace what the file held.
void uout_place(std::uint64_t pos);
// True once anything has been written.
bool uout_wrote();

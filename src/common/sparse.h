// Leaving holes in the file standard output writes, and writing at places
// in it: the part that depends on the system.
#pragma once

#include <cstdint>

// True, with where the next write goes, when standard output is a regular
// file that holes may be left in: not opened for appending (each write
// would go to the end whatever the position), and ending where the next
// write goes (past its end a skipped byte reads as zero; before it, the
// old bytes would stay). False for anything else, and always on Windows.
bool stdout_takes_holes(std::uint64_t *at);

// Moves standard output's position n bytes on, leaving a hole. A position
// past the largest file the system takes fails as too big (stdout_too_big).
bool stdout_skip(std::uint64_t n);

// Sets the size of standard output's file, for a hole at its end, and moves
// its position to that end, where whatever is written next must go.
bool stdout_set_size(std::uint64_t size);

// True when standard output is a file whose bytes can be written at any
// place in it: a regular file (on Windows, a disk file) whose writes go
// where its position is, so not one opened for appending on Linux. False
// for a pipe, a terminal, a device or a closed stdout.
bool stdout_placeable();

// Moves standard output's position to at, counted from its file's start.
// A position past the largest file the system takes fails as too big.
bool stdout_seek(std::uint64_t at);

// Buffered standard output: every byte the program prints goes through here,
// so the dump is written in large blocks and write failures are seen.
#pragma once

#include <cstddef>

// The most that one out_reserve call can ask for.
inline constexpr std::size_t out_reserve_max = std::size_t{8} * 1024;

// Returns space for at least n bytes (n <= out_reserve_max); finish with out_commit.
char *out_reserve(std::size_t n);
// Marks the bytes up to end, inside the space from out_reserve, as written.
void out_commit(const char *end);
void out_bytes(const char *s, std::size_t n);
void out_text(const char *s);
// Writes out what is buffered.
void out_flush();
// True once a write has failed: from then on nothing more is written, and
// the run should stop.
bool out_failed();
// Looks whether standard output's reader has gone, for a run that may write
// nothing for long (a fold); if it has, the run fails as its next write would.
void out_check_reader();
// Flushes, at the end of the run; false if any write failed. Closing
// standard output is left to finish_stdout (common/finish.h).
bool out_finish();
// True once anything has been written.
bool out_wrote();

// Settings of the fuzz build's input and output layers, chosen per input,
// and what they saw.
#pragma once

#include <cstddef>
#include <cstdint>

// The input counts as a stream (flushed before each read, no hole lookup).
extern bool fuzz_stream;
// Starts the sequence of read sizes afresh.
void fuzz_reads(std::uint32_t seed);
// Runs of at least run zero bytes in data count as holes (0: the system's).
void fuzz_holes(const unsigned char *data, std::size_t size, std::size_t run);

// The read call number at (from 0) fails, -1: none. Also clears the counts.
void fuzz_fail_read(long at);
// Where the failing read would have started; -1 while none has failed.
extern long long fuzz_read_failed_at;
// Reads since the last fuzz_fail_read that filled the block (all that was
// asked, close to 64 KiB).
extern long fuzz_full_reads;

// The write call number at (from 0) puts out part / 63 of its bytes, then
// fails; -1: none. Also clears the counts.
void fuzz_fail_write(long at, unsigned part);
// True once the write has failed; what was done after it.
extern bool fuzz_write_failed;
extern long fuzz_writes_after_failure;
extern long fuzz_reads_after_failure;
extern long fuzz_opens_after_failure;

// The output buffer as at start-up, with no failure seen.
void fuzz_out_reset();

// Writes name as it shows on a terminal.
void fuzz_name_shown(const char *name);

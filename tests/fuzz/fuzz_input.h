// Settings of the fuzz build's input layer, chosen per input.
#pragma once

#include <cstddef>
#include <cstdint>

// The input counts as a stream (flushed before each read, no hole lookup).
extern bool fuzz_stream;
// Starts the sequence of read sizes afresh.
void fuzz_reads(std::uint32_t seed);
// Runs of at least run zero bytes in data count as holes (0: the system's).
void fuzz_holes(const unsigned char *data, std::size_t size, std::size_t run);

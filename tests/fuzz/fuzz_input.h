// Settings of the fuzz build's input layer, chosen per input.
#pragma once

#include <cstdint>

// The input counts as a stream (flushed before each read, no hole lookup).
extern bool fuzz_stream;
// Starts the sequence of read sizes afresh.
void fuzz_reads(std::uint32_t seed);

// The fuzz build's input layer: the real files, opened as usual, but each
// read delivers a size the fuzzer chose, and the file counts as a stream or
// a regular file as it chose, so the dump's handling of groups split across
// reads, of block ends and of holes meets every case.
#include <unistd.h>

#include <algorithm>

#include "fuzz_input.h"
#include "read.h"

namespace {

std::uint32_t rng = 0;

std::size_t next_size() {
  rng = rng * 1664525u + 1013904223u;
  const std::uint32_t r = rng >> 8;
  // Mostly short reads, so groups split in every way; now and then a long one.
  return 1 + (r % 8 == 0 ? r % (1u << 17) : r % 40);
}

}  // namespace

bool fuzz_stream = false;

void fuzz_reads(std::uint32_t seed) { rng = seed; }

bool open_may_wait(const char * /*name*/) { return fuzz_stream; }

std::FILE *open_input(const char *name) { return std::fopen(name, "r"); }

input_kind kind_of(std::FILE * /*f*/) {
  return fuzz_stream ? input_kind::stream : input_kind::regular;
}

long read_input(std::FILE *f, unsigned char *dst, std::size_t n) {
  return static_cast<long>(read(fileno(f), dst, std::min(n, next_size())));
}

// The fuzz build's input layer: the real files, opened as usual, but each
// read delivers a size the fuzzer chose, and the file counts as a stream or
// a regular file as it chose, so the dump's handling of groups split across
// reads, of block ends and of holes meets every case. Holes are the file
// system's, or runs of zeros reported as holes wherever they start and end,
// as no file system here does. Any one read can be made to fail.
#include <unistd.h>

#include <algorithm>

#include "common/holes.h"
#include "common/read.h"
#include "fuzz_input.h"

// The system's hole finding, under another name, for inputs that use it.
#define find_data system_find_data
#define may_have_holes system_may_have_holes
#include "../../src/posix/holes.cpp"
#undef find_data
#undef may_have_holes

namespace {

std::uint32_t rng = 0;

const unsigned char *hole_data = nullptr;
std::size_t hole_size = 0;
std::size_t hole_run = 0;  // 0: the system's holes

long read_calls = 0;
long fail_at = -1;

// The read size of the dump, a multiple of 16.
constexpr std::size_t block = std::size_t{64} * 1024;

std::size_t zeros_end(std::size_t i) {
  while (i < hole_size && hole_data[i] == 0) {
    ++i;
  }
  return i;
}

std::size_t next_size() {
  rng = rng * 1664525u + 1013904223u;
  const std::uint32_t r = rng >> 8;
  // Mostly short reads, so groups split in every way; now and then a long one.
  return 1 + (r % 8 == 0 ? r % (1u << 17) : r % 40);
}

}  // namespace

bool fuzz_stream = false;
long long fuzz_read_failed_at = -1;
long fuzz_full_reads = 0;
long fuzz_reads_after_failure = 0;
long fuzz_opens_after_failure = 0;

void fuzz_fail_read(long at) {
  read_calls = 0;
  fail_at = at;
  fuzz_read_failed_at = -1;
  fuzz_full_reads = 0;
  fuzz_reads_after_failure = fuzz_opens_after_failure = 0;
}

void fuzz_reads(std::uint32_t seed) { rng = seed; }

void fuzz_holes(const unsigned char *data, std::size_t size, std::size_t run) {
  hole_data = data;
  hole_size = size;
  hole_run = run;
}

// With runs of zeros as holes: a run of at least hole_run zeros at pos is a
// hole, and the data after it ends where the next such run starts.
bool find_data(std::FILE *f, std::uint64_t pos, std::uint64_t *data, std::uint64_t *end) {
  if (hole_run == 0) {
    return system_find_data(f, pos, data, end);
  }
  std::size_t d = std::min<std::size_t>(pos, hole_size);
  if (const std::size_t z = zeros_end(d); z - d >= hole_run) {
    d = z;
  }
  std::size_t e = d;
  while (e < hole_size) {
    const std::size_t z = zeros_end(e);
    if (z - e >= hole_run) {
      break;
    }
    e = std::max(z, e + 1);
  }
  *data = d;
  *end = e;
  return lseek(fileno(f), static_cast<off_t>(d), SEEK_SET) == static_cast<off_t>(d);
}

// Runs of zeros count as holes in a file that has all its blocks.
bool may_have_holes(std::FILE *f) { return hole_run != 0 || system_may_have_holes(f); }

bool open_may_wait(const char * /*name*/) { return fuzz_stream; }

std::FILE *open_input(const char *name) {
  fuzz_opens_after_failure += fuzz_write_failed ? 1 : 0;
  return std::fopen(name, "r");
}

input_kind kind_of(std::FILE * /*f*/) {
  return fuzz_stream ? input_kind::stream : input_kind::regular;
}

// A stream is read in the dump's blocks, or in the smaller ones of a pipe
// that holds less, as the input chooses.
std::size_t read_block(std::FILE * /*f*/, std::size_t block, std::size_t /*ask*/) {
  return (rng & 8) != 0 ? block / 4 : block;
}

long read_input(std::FILE *f, unsigned char *dst, std::size_t n) {
  fuzz_reads_after_failure += fuzz_write_failed ? 1 : 0;
  if (read_calls++ == fail_at) {
    fuzz_read_failed_at = lseek(fileno(f), 0, SEEK_CUR);
    return -1;
  }
  const auto got = static_cast<long>(read(fileno(f), dst, std::min(n, next_size())));
  if (n > block - 16 && got == static_cast<long>(n)) {
    ++fuzz_full_reads;
  }
  return got;
}

// libFuzzer target: arbitrary bytes go through process(), the program's own
// dump, from a file; the output must equal the plain reference dump. The last
// bytes of an input choose how it is read: the sizes of the reads, as a
// stream or as a regular file, with its pages of zeros made holes or not, or
// with runs of zeros of a chosen length taken for holes wherever they lie. The
// vector and portable line formatters must also agree on every full group.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../reference.h"
#include "dump.h"
#include "fuzz_input.h"
#include "line.h"
#include "out.h"

namespace {

int in_fd = -1;
std::string in_path;

std::string read_all(int fd) {
  std::string s;
  char chunk[65536];
  off_t at = 0;
  for (ssize_t n; (n = pread(fd, chunk, sizeof chunk, at)) > 0; at += n) {
    s.append(chunk, static_cast<std::size_t>(n));
  }
  return s;
}

void check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "mismatch: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  in_fd = memfd_create("nibrox-in", 0);
  const int out_fd = memfd_create("nibrox-out", 0);
  if (in_fd < 0 || out_fd < 0 || dup2(out_fd, 1) < 0) {
    std::abort();
  }
  in_path = "/proc/self/fd/" + std::to_string(in_fd);
  return 0;
}

// Turns the file's whole pages of zeros into holes.
void punch_zero_pages(const std::uint8_t *data, std::size_t size) {
  constexpr std::size_t page = 4096;
  for (std::size_t at = 0; at + page <= size; at += page) {
    bool zero = true;
    for (std::size_t i = at; i < at + page && zero; ++i) {
      zero = data[i] == 0;
    }
    if (zero && fallocate(in_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at),
                          page) != 0) {
      std::abort();
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *input, std::size_t input_size) {
  // The mode (bit 0: a stream; bit 1: zero pages made holes; bits 2-7: the
  // shortest run of zeros taken for a hole, 0 for none), then the seed of
  // the read sizes.
  constexpr std::size_t control = 5;
  std::uint8_t mode = 0;
  std::uint32_t seed = 0;
  std::size_t size = input_size;
  if (input_size >= control) {
    size = input_size - control;
    mode = input[size];
    for (std::size_t i = 1; i < control; ++i) {
      seed = seed << 8 | input[size + i];
    }
  }
  const std::uint8_t *data = input;
  fuzz_stream = (mode & 1) != 0;
  fuzz_reads(seed);
  fuzz_holes(data, size, mode >> 2);
  if (ftruncate(in_fd, 0) != 0 || pwrite(in_fd, data, size, 0) != static_cast<ssize_t>(size) ||
      lseek(in_fd, 0, SEEK_SET) != 0 || ftruncate(1, 0) != 0 || lseek(1, 0, SEEK_SET) != 0) {
    std::abort();
  }
  if ((mode & 2) != 0) {
    punch_zero_pages(data, size);
  }
  check(process(in_path.c_str()) == 0, "process failed");
  out_flush();
  check(read_all(1) == reference_dump(data, size), "dump differs from the reference");

  const int full = static_cast<int>(size / 16);
  if (full > 0 && best_simd() != simd::none) {
    std::string fast(static_cast<std::size_t>(full) * line_room, '\0');
    std::string plain(fast.size(), '\0');
    const std::uint64_t offset = size > 8 ? (data[0] | std::uint64_t{data[1]} << 40) << 4 : 0;
    fast.resize(static_cast<std::size_t>(
        format_lines_using(best_simd(), fast.data(), offset, data, full) - fast.data()));
    plain.resize(static_cast<std::size_t>(
        format_lines_using(simd::none, plain.data(), offset, data, full) - plain.data()));
    check(fast == plain, "vector and portable formatters differ");
  }
  return 0;
}

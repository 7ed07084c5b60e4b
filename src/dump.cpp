#include "dump.h"

#include <cstdint>
#include <cstring>

#include "line.h"
#include "out.h"
#include "read.h"

std::FILE *fp = nullptr;

namespace {

// Read size; a multiple of 16, so a block read whole holds whole groups.
constexpr std::size_t block = std::size_t{64} * 1024;
unsigned char in[block];

// Lines formatted in one call; their room must fit one output reservation.
constexpr std::size_t batch = 64;
static_assert(batch * line_room <= out_reserve_max);

// The error lines end in a newline and one space.
void report(const char *what, const char *name) {
  out_text(what);
  out_text(name);
  out_bytes("\n ", 2);
}

bool same_group(const unsigned char *a, const unsigned char *b) {
  return std::memcmp(a, b, 16) == 0;
}

}  // namespace

int process(const char *name) {
  int ok = 0;  // a "*" was printed since the last dump line
  if (open_may_wait(name)) {
    out_flush();  // what is formatted shows while the open waits
    if (out_failed()) {
      return 1;
    }
  }
  fp = open_input(name);
  const input_kind kind = fp != nullptr ? kind_of(fp) : input_kind::directory;
  if (fp == nullptr || kind == input_kind::directory || kind == input_kind::is_stdout) {
    if (fp != nullptr) {
      (void)std::fclose(fp);  // opened for reading: nothing to lose
      fp = nullptr;
    }
    report("Error:fopen  ", name);
    return 1;
  }
  const bool live = kind == input_kind::stream;

  unsigned char buf1[16];  // the group of the last dump line, kept across reads
  // The last dump line's group: in the block while it is there, else buf1.
  const unsigned char *last = buf1;
  std::uint64_t offset = 0;  // of the group in hand
  int ftime = 0;             // a dump line has been printed
  std::size_t have = 0;      // bytes of an incomplete group, at the start of in
  long got = 0;
  while (!out_failed()) {
    if (live) {
      out_flush();  // everything that has arrived shows while the read waits
    }
    got = read_input(fp, in + have, block - have);
    if (got <= 0) {
      break;
    }
    const std::size_t size = have + static_cast<std::size_t>(got);
    const std::size_t full = size - size % 16;
    std::size_t pos = 0;
    while (pos < full) {
      const unsigned char *buf = in + pos;
      if (ftime != 0 && same_group(buf, last)) {
        if (ok == 0) {
          out_bytes("*\n", 2);
          ok = 1;
        }
        pos += 16;
        offset += 16;
        continue;
      }
      // This group is printed, and so is each next one that differs from the
      // one before it: format them together.
      std::size_t end = pos + 16;
      while (end < full && end - pos < 16 * batch && !same_group(in + end, in + end - 16)) {
        end += 16;
      }
      const int count = static_cast<int>((end - pos) / 16);
      out_commit(format_lines(out_reserve(static_cast<std::size_t>(count) * line_room), offset, buf,
                              count));
      last = in + end - 16;
      ftime = 1;
      ok = 0;
      pos = end;
      offset += 16 * static_cast<std::uint64_t>(count);
    }
    if (last != buf1) {
      std::memcpy(buf1, last, 16);  // the next read overwrites the block
      last = buf1;
    }
    // An incomplete group waits at the start of the block for the rest.
    have = size - full;
    std::memmove(in, in + full, have);
  }
  if (have > 0) {
    // A short group is never folded, so the end of the data always shows.
    out_commit(format_line(out_reserve(line_room), offset, in, static_cast<int>(have)));
  }
  (void)std::fclose(fp);
  fp = nullptr;
  if (got < 0) {
    report("Error:fread  ", name);
    return 1;
  }
  return 0;
}

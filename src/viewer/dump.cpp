#include "viewer/dump.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/format.h"
#include "common/holes.h"
#include "common/pipe.h"
#include "common/read.h"
#include "viewer/fold.h"
#include "viewer/name.h"
#include "viewer/out.h"

namespace {

// Read size; a multiple of the line's bytes, so a block read whole holds
// whole groups. A pipe or a FIFO read is asked to hold pipe_ask bytes
// (common/pipe.h), so that its writer runs ahead (the same as standard
// output's pipe), and read in blocks of 64 KiB or of what it holds, if
// less: larger blocks took more memory and were no faster.
constexpr std::size_t block = std::size_t{64} * 1024;
static_assert(block % line_bytes == 0);
unsigned char in[block];

// A fold writes nothing, so a reader of the output that has gone would not be
// noticed: it is looked for once every this many bytes read (a few
// milliseconds of folding, and never once per line).
constexpr std::uint64_t reader_check = std::uint64_t{16} * 1024 * 1024;
std::uint64_t unchecked = 0;  // bytes read since the last look, over all files

// The error lines end in a newline and one space.
void report(const char *what, const char *name) {
  out_text(what);
  out_name(name);
  out_text(error_end);
}

}  // namespace

bool process(const char *name) {
  if (open_may_wait(name)) {
    out_flush();  // what is formatted shows while the open waits
    if (out_failed()) {
      return false;
    }
  }
  std::FILE *fp = open_input(name);
  const input_kind kind = fp != nullptr ? kind_of(fp) : input_kind::directory;
  if (fp == nullptr || kind == input_kind::directory || kind == input_kind::is_stdout) {
    if (fp != nullptr) {
      (void)std::fclose(fp);  // opened for reading: nothing to lose
    }
    report(fopen_prefix, name);
    return false;
  }
  const bool live = kind == input_kind::stream;
  const std::size_t chunk = live ? read_block(fp, block, pipe_ask) : block;
  // Holes are looked for, not read, in a file that may have any.
  bool holes = kind == input_kind::regular && may_have_holes(fp);

  fold s;
  std::size_t have = 0;        // bytes of an incomplete group, at the start of in
  std::uint64_t data_end = 0;  // where the data known to be there ends
  long got = 0;
  while (!out_failed()) {
    std::uint64_t data = s.offset + have;  // where the next read starts
    if (holes && data >= data_end) {
      const std::uint64_t pos = data;
      holes = find_data(fp, pos, &data, &data_end);
      if (holes && data > pos) {
        have = fold_hole(s, in, have, data - pos);
      }
    }
    // After any hole, so the read fits the room left beside the waiting bytes.
    std::size_t want = chunk - have;
    if (holes && data_end > data) {
      want = static_cast<std::size_t>(std::min<std::uint64_t>(want, data_end - data));
    }
    if (live) {
      out_flush();  // everything that has arrived shows while the read waits
      if (out_failed()) {
        break;  // the read could wait for ever, and its data would go nowhere
      }
    }
    got = read_input(fp, in + have, want);
    if (got <= 0) {
      break;
    }
    unchecked += static_cast<std::uint64_t>(got);
    if (unchecked >= reader_check) {
      unchecked = 0;
      out_check_reader();
    }
    const std::size_t size = have + static_cast<std::size_t>(got);
    const std::size_t full = size - size % line_bytes;
    fold_groups(s, in, full);
    // An incomplete group waits at the start of the block for the rest.
    have = size - full;
    std::memmove(in, in + full, have);
  }
  fold_end(s, in, have);
  (void)std::fclose(fp);
  if (got < 0) {
    report(fread_prefix, name);
    return false;
  }
  return true;
}

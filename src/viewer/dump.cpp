#include "viewer/dump.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/format.h"
#include "common/holes.h"
#include "common/pipe.h"
#include "common/read.h"
#include "viewer/line.h"
#include "viewer/name.h"
#include "viewer/out.h"

std::FILE *fp = nullptr;

namespace {

// Read size; a multiple of 16, so a block read whole holds whole groups. A
// pipe or a FIFO read is asked to hold pipe_ask bytes (common/pipe.h), so
// that its writer runs ahead (the same as standard output's pipe), and read
// in blocks of 64 KiB or of what it holds, if less: larger blocks took more
// memory and were no faster.
constexpr std::size_t block = std::size_t{64} * 1024;
unsigned char in[block];

// Lines formatted in one call; their room must fit one output reservation.
constexpr std::size_t batch = 64;
static_assert(batch * line_room <= out_reserve_max);

// Runs of equal groups are measured this many bytes at a time by one wide
// compare; a multiple of 16.
constexpr std::size_t stretch = 4096;

// A fold writes nothing, so a reader of the output that has gone would not be
// noticed: it is looked for once every this many bytes read (a few
// milliseconds of folding, and never once per line).
constexpr std::uint64_t reader_check = std::uint64_t{16} * 1024 * 1024;
std::uint64_t unchecked = 0;  // bytes read since the last look, over all files

// Where one file's dump stands.
struct fold {
  int ok = 0;                // a "*" was printed since the last dump line
  int ftime = 0;             // a dump line has been printed
  std::uint64_t offset = 0;  // of the next group
  unsigned char buf1[16]{};  // the group of the last dump line
};

// The error lines end in a newline and one space.
void report(const char *what, const char *name) {
  out_text(what);
  out_name(name);
  out_text(error_end);
}

bool same_group(const unsigned char *a, const unsigned char *b) {
  return std::memcmp(a, b, 16) == 0;
}

void star(fold &s) {
  if (s.ok == 0) {
    out_text(star_line);
    s.ok = 1;
  }
}

// The end of the run of groups equal to the one at pos, which starts there.
// Each byte of such a run equals the one 16 before it, so long stretches are
// checked with one compare each.
std::size_t run_end(const unsigned char *g, std::size_t pos, std::size_t size) {
  std::size_t end = pos + 16;
  while (size - end >= stretch && std::memcmp(g + end, g + end - 16, stretch) == 0) {
    end += stretch;
  }
  while (end < size && same_group(g + end, g + end - 16)) {
    end += 16;
  }
  return end;
}

// Prints or folds the size / 16 whole groups at g.
void fold_groups(fold &s, const unsigned char *g, std::size_t size) {
  const unsigned char *last = s.buf1;  // in g while the last dump line's group is there
  std::size_t pos = 0;
  while (pos < size) {
    const unsigned char *buf = g + pos;
    if (s.ftime != 0 && same_group(buf, last)) {
      star(s);
      const std::size_t end = run_end(g, pos, size);
      s.offset += end - pos;
      pos = end;
      continue;
    }
    // This group is printed, and so is each next one that differs from the
    // one before it: format them together.
    const std::size_t end = pos + 16 * first_repeat(buf, std::min((size - pos) / 16, batch));
    const int count = static_cast<int>((end - pos) / 16);
    out_commit(format_lines(out_reserve(static_cast<std::size_t>(count) * line_room), s.offset, buf,
                            count));
    last = g + end - 16;
    s.ftime = 1;
    s.ok = 0;
    s.offset += end - pos;
    pos = end;
  }
  if (last != s.buf1) {
    std::memcpy(s.buf1, last, 16);  // g is overwritten by the next read
  }
}

// Shows n zero bytes of a hole after the have bytes waiting in the block,
// exactly as reading them would, without reading them: a run of zero groups
// is one line and a "*" whatever its length. Returns the bytes now waiting.
std::size_t fold_hole(fold &s, std::size_t have, std::uint64_t n) {
  if (have > 0) {
    const auto fill = static_cast<std::size_t>(std::min<std::uint64_t>(16 - have, n));
    std::memset(in + have, 0, fill);
    have += fill;
    n -= fill;
    if (have < 16) {
      return have;
    }
    fold_groups(s, in, 16);
  }
  if (n >= 16) {
    static constexpr unsigned char zeros[16] = {};
    fold_groups(s, zeros, 16);  // printed, unless the line before is zeros
    if (n >= 32) {
      star(s);
    }
    s.offset += (n / 16 - 1) * 16;
  }
  have = static_cast<std::size_t>(n % 16);
  std::memset(in, 0, have);
  return have;
}

}  // namespace

int process(const char *name) {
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
    report(fopen_prefix, name);
    return 1;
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
        have = fold_hole(s, have, data - pos);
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
    const std::size_t full = size - size % 16;
    fold_groups(s, in, full);
    // An incomplete group waits at the start of the block for the rest.
    have = size - full;
    std::memmove(in, in + full, have);
  }
  if (have > 0) {
    // A short group is never folded, so the end of the data shows.
    out_commit(format_line(out_reserve(line_room), s.offset, in, static_cast<int>(have)));
  } else if (s.ok != 0) {
    // The data ended inside a run: its last group shows after the "*", so
    // the dump tells where the data ends.
    out_commit(format_line(out_reserve(line_room), s.offset - 16, s.buf1, 16));
  }
  (void)std::fclose(fp);
  fp = nullptr;
  if (got < 0) {
    report(fread_prefix, name);
    return 1;
  }
  return 0;
}

#include "viewer/fold.h"

#include <algorithm>
#include <cstring>

#include "viewer/line.h"
#include "viewer/out.h"

namespace {

// Lines formatted in one call; their room must fit one output reservation.
constexpr std::size_t batch = 64;
static_assert(batch * line_room <= out_reserve_max);

// Runs of equal groups are measured this many bytes at a time by one wide
// compare.
constexpr std::size_t stretch = 4096;
static_assert(stretch % line_bytes == 0);

bool same_group(const unsigned char *a, const unsigned char *b) {
  return std::memcmp(a, b, line_bytes) == 0;
}

void star(fold &s) {
  if (!s.star_shown) {
    out_text(star_line);
    s.star_shown = true;
  }
}

// The end of the run of groups equal to the one at pos, which starts there.
// Each byte of such a run equals the one a group before it, so long
// stretches are checked with one compare each.
std::size_t run_end(const unsigned char *g, std::size_t pos, std::size_t size) {
  std::size_t end = pos + line_bytes;
  while (size - end >= stretch && std::memcmp(g + end, g + end - line_bytes, stretch) == 0) {
    end += stretch;
  }
  while (end < size && same_group(g + end, g + end - line_bytes)) {
    end += line_bytes;
  }
  return end;
}

}  // namespace

void fold_groups(fold &s, const unsigned char *g, std::size_t size) {
  const unsigned char *last = s.above;  // in g while the last dump line's group is there
  std::size_t pos = 0;
  while (pos < size) {
    const unsigned char *buf = g + pos;
    if (s.line_shown && same_group(buf, last)) {
      star(s);
      const std::size_t end = run_end(g, pos, size);
      s.offset += end - pos;
      pos = end;
      continue;
    }
    // This group is printed, and so is each next one that differs from the
    // one before it: format them together.
    const std::size_t end =
        pos + line_bytes * first_repeat(buf, std::min((size - pos) / line_bytes, batch));
    const int count = static_cast<int>((end - pos) / line_bytes);
    out_commit(format_lines(out_reserve(static_cast<std::size_t>(count) * line_room), s.offset, buf,
                            count));
    last = g + end - line_bytes;
    s.line_shown = true;
    s.star_shown = false;
    s.offset += end - pos;
    pos = end;
  }
  if (last != s.above) {
    std::memcpy(s.above, last, line_bytes);  // g is overwritten by the next read
  }
}

std::size_t fold_hole(fold &s, unsigned char *in, std::size_t have, std::uint64_t n) {
  if (have > 0) {
    const auto fill = static_cast<std::size_t>(std::min<std::uint64_t>(line_bytes - have, n));
    std::memset(in + have, 0, fill);
    have += fill;
    n -= fill;
    if (have < line_bytes) {
      return have;
    }
    fold_groups(s, in, line_bytes);
  }
  if (n >= line_bytes) {
    static constexpr unsigned char zeros[line_bytes] = {};
    fold_groups(s, zeros, line_bytes);  // printed, unless the line before is zeros
    if (n >= 2 * line_bytes) {
      star(s);
    }
    s.offset += (n / line_bytes - 1) * line_bytes;
  }
  have = static_cast<std::size_t>(n % line_bytes);
  std::memset(in, 0, have);
  return have;
}

void fold_end(fold &s, const unsigned char *in, std::size_t have) {
  if (have > 0) {
    // A short group is never folded, so the end of the data shows.
    out_commit(format_line(out_reserve(line_room), s.offset, in, static_cast<int>(have)));
  } else if (s.star_shown) {
    // The data ended inside a run: its last group shows after the "*", so
    // the dump tells where the data ends.
    out_commit(format_line(out_reserve(line_room), s.offset - line_bytes, s.above,
                           static_cast<int>(line_bytes)));
  }
}

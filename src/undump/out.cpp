#include "undump/out.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/format.h"
#include "common/sparse.h"
#include "common/write.h"

namespace {

// Written whenever it is full: large writes, and a few pages of memory
// (64 KiB writes go as fast as larger ones here).
constexpr std::size_t cap = std::size_t{64} * 1024;
// Holes are made of whole blocks of this size, aligned in the file: the
// unit a file system allocates.
constexpr std::size_t block = 4096;
static_assert(cap % block == 0);

unsigned char buf[cap + line_bytes];
std::size_t used = 0;
bool failed = false;
bool wrote = false;

// No system takes a file past the largest signed 64-bit position. A hole
// that would pass it fails as too big where it would be made: with the
// next data after it, or at the end, where the size is set.
constexpr std::uint64_t most = INT64_MAX;
bool past_most = false;

enum class sink { unknown, plain, holes };
sink kind = sink::unknown;
// With holes: where buf[0] goes in the file, and where its position is;
// the bytes between are zeros not yet skipped.
std::uint64_t at = 0;
std::uint64_t fd_at = 0;

void find_kind() {
  std::uint64_t pos = 0;
  kind = stdout_takes_holes(&pos) ? sink::holes : sink::plain;
  at = fd_at = pos;
}

// Marks the output failed, saying why when the file grew too big: the
// failure line without its newline, and the reason. The usual failure line
// follows once the run ends.
void fail(bool too_big) {
  if (too_big && !failed) {
    (void)std::fwrite(fwrite_stdout_error, 1, sizeof fwrite_stdout_error - 2, stderr);
    (void)std::fputs(": archivo demasiado grande para el sistema\n", stderr);
  }
  failed = true;
}

void put(const unsigned char *s, std::size_t n) {
  if (n == 0 || failed) {
    return;
  }
  wrote = true;
  if (!write_stdout(reinterpret_cast<const char *>(s), n)) {
    fail(stdout_too_big());
  }
}

// Writes buf[start, end) at its place in the file: past the zeros not yet
// skipped, which the seek leaves as a hole.
void put_data(std::size_t start, std::size_t end) {
  if (start >= end) {
    return;
  }
  if (at + start > fd_at && !failed && !stdout_skip(at + start - fd_at)) {
    fail(stdout_too_big());
  }
  put(buf + start, end - start);
  fd_at = at + end;
}

bool all_zero(const unsigned char *p, std::size_t n) {
  unsigned char acc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    acc |= p[i];
  }
  return acc == 0;
}

// Writes buf's blocks that hold data and skips those of zeros; with
// keep_tail, a block left incomplete at the end stays for the next bytes.
void flush_holes(bool keep_tail) {
  std::size_t done = 0;   // of buf: handled
  std::size_t start = 0;  // of buf: the data not yet written begins
  while (done < used) {
    const auto into = static_cast<std::size_t>((at + done) % block);
    const std::size_t end = std::min(used, done + block - into);
    if (keep_tail && end == used && into + (end - done) < block) {
      break;
    }
    // The first byte decides most blocks of data at once.
    if (buf[done] == 0 && all_zero(buf + done, end - done)) {
      put_data(start, done);
      start = end;
    }
    done = end;
  }
  put_data(start, done);
  used -= done;
  std::memmove(buf, buf + done, used);
  at += done;
}

void flush_kept(bool keep_tail) {
  if (kind == sink::unknown) {
    find_kind();
  }
  if (past_most) {
    fail(true);
    used = 0;
    return;
  }
  if (kind == sink::holes) {
    flush_holes(keep_tail);
  } else {
    put(buf, used);
    used = 0;
  }
}

// n zero bytes: whole blocks of them skipped at once where holes are left.
void zeros(std::uint64_t n) {
  if (kind == sink::unknown) {
    find_kind();
  }
  while (n > 0 && !failed && !past_most) {
    if (kind == sink::holes && used == 0 && (at % block) == 0 && n >= block) {
      const std::uint64_t whole = n - n % block;
      if (at > most || whole > most - at) {
        past_most = true;
        return;
      }
      at += whole;
      n -= whole;
      continue;
    }
    std::size_t part = cap - used;
    if (kind == sink::holes) {
      // Up to the next block boundary, so the whole blocks can be skipped.
      const auto to_boundary = static_cast<std::size_t>(block - (at + used) % block);
      part = std::min(part, to_boundary);
    }
    part = static_cast<std::size_t>(std::min<std::uint64_t>(part, n));
    std::memset(buf + used, 0, part);
    used += part;
    n -= part;
    if (used == cap || (kind == sink::holes && (at + used) % block == 0)) {
      flush_kept(false);
    }
  }
}

}  // namespace

unsigned char *uout_space(std::size_t *room) {
  if (cap - used < line_bytes) {
    flush_kept(true);
  }
  *room = cap - used;
  return buf + used;
}

void uout_commit(std::size_t n) { used += n; }

void uout_bytes(const unsigned char *s, std::size_t n) {
  while (n > 0) {
    if (used == cap) {
      flush_kept(true);
    }
    const std::size_t part = std::min(n, cap - used);
    std::memcpy(buf + used, s, part);
    used += part;
    s += part;
    n -= part;
  }
}

void uout_repeat(const unsigned char *g, std::size_t len, std::uint64_t count) {
  if (all_zero(g, len)) {
    zeros(len * count);
    return;
  }
  // Copies of the group fill the buffer, which is written whole each time.
  while (count > 0 && !failed) {
    if (cap - used < len) {
      flush_kept(true);
    }
    // As many copies as fit, found by doubling rather than by dividing by
    // len, which 32-bit ARM does in libgcc_s: at least half of what fits.
    std::size_t n = 1;
    while (n * 2 * len <= cap - used && n * 2 <= count) {
      n *= 2;
    }
    unsigned char *p = buf + used;
    std::memcpy(p, g, len);
    // Doubling copies: each doubles what is there.
    for (std::size_t have = len; have < n * len;) {
      const std::size_t more = std::min(have, n * len - have);
      std::memcpy(p + have, p, more);
      have += more;
    }
    used += n * len;
    count -= n;
  }
}

bool uout_placeable() { return stdout_placeable(); }

void uout_place(std::uint64_t pos) {
  kind = sink::plain;  // no hole: a zero replaces what the file held
  flush_kept(false);
  if (!failed && !stdout_seek(pos)) {
    fail(stdout_too_big());
  }
}

bool uout_failed() { return failed; }

bool uout_finish() {
  flush_kept(false);
  if (kind == sink::holes && at > fd_at && !failed && !stdout_set_size(at)) {
    fail(stdout_too_big());
  }
  fd_at = at;
  const bool ok = !failed;
  kind = sink::unknown;
  failed = false;
  past_most = false;
  return ok;
}

bool uout_wrote() { return wrote; }

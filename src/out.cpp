#include "out.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "write.h"

namespace {

// A pipe or a terminal is written whenever the next reservation would pass
// 64 KiB, a pipe's default capacity.
constexpr std::size_t stream_cap = std::size_t{64} * 1024;
// A regular file is written only in whole 128 KiB pieces (what cat writes)
// that start and end on 128 KiB boundaries of the file, the rest kept for
// the next one: writes that end inside a page made the same output take 1.3
// to 1.5 times as long (ext4), and 64 KiB pieces took some 5% longer into
// a new file.
constexpr std::size_t piece = std::size_t{128} * 1024;

char outbuf[piece + out_reserve_max];
std::size_t used = 0;
bool wrote = false;
bool failed = false;

enum class sink { unknown, stream, file };
sink kind = sink::unknown;
std::size_t at = 0;  // for a file: where outbuf[0] goes, modulo piece

// After a failed write nothing more goes out: a dump with a hole in it would
// look whole.
void write_out(const char *s, std::size_t n) {
  if (n == 0 || failed) {
    return;
  }
  wrote = true;
  failed = !write_stdout(s, n);
}

// Standard output is asked what it is once, before the first write.
void find_kind() {
  std::uint64_t pos = 0;
  kind = stdout_file_position(&pos) ? sink::file : sink::stream;
  at = static_cast<std::size_t>(pos % piece);
}

// Makes room for n more bytes (n <= out_reserve_max).
void make_room(std::size_t n) {
  if (kind == sink::unknown) {
    find_kind();
  }
  if (kind == sink::stream) {
    if (used + n > stream_cap) {
      out_flush();
    }
    return;
  }
  if (used + n <= sizeof outbuf) {
    return;
  }
  // used > piece > at, so at least one boundary is buffered: everything up
  // to the last one goes out.
  const std::size_t cut = (at + used) / piece * piece - at;
  write_out(outbuf, cut);
  used -= cut;
  std::memmove(outbuf, outbuf + cut, used);
  at = 0;
}

}  // namespace

char *out_reserve(std::size_t n) {
  make_room(n);
  return outbuf + used;
}

void out_commit(const char *end) { used = static_cast<std::size_t>(end - outbuf); }

void out_bytes(const char *s, std::size_t n) {
  while (n > 0) {
    const std::size_t part = std::min(n, out_reserve_max);
    make_room(part);
    std::memcpy(outbuf + used, s, part);
    used += part;
    s += part;
    n -= part;
  }
}

void out_text(const char *s) { out_bytes(s, std::strlen(s)); }

void out_flush() {
  write_out(outbuf, used);
  at = (at + used) % piece;
  used = 0;
}

bool out_failed() { return failed; }

bool out_close() {
  out_flush();
  return close_stdout(wrote) && !failed;
}

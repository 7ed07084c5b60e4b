#include "viewer/out.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/pipe.h"
#include "common/write.h"

namespace {

// A terminal or a device is written whenever the next reservation would pass
// 64 KiB, a pipe's default capacity.
constexpr std::size_t stream_cap = std::size_t{64} * 1024;
// A regular file is written only in whole 128 KiB pieces (what cat writes)
// that start and end on 128 KiB boundaries of the file, the rest kept for
// the next one: writes that end inside a page made the same output take 1.3
// to 1.5 times as long (ext4), and 64 KiB pieces took some 5% longer into
// a new file.
constexpr std::size_t file_piece = std::size_t{128} * 1024;
// A pipe is asked to hold pipe_ask bytes (common/pipe.h) and written in
// pieces of a quarter of what it then holds (4 KiB to 64 KiB): with the
// default 64 KiB, or in pieces as large as the pipe, the reader and the
// writer wake each other up so often that it costs more than the copy.
// 256 KiB in 64 KiB pieces went as fast as 1 MiB in 128 KiB ones.
constexpr std::size_t pipe_piece_min = std::size_t{4} * 1024;
constexpr std::size_t pipe_piece_max = std::size_t{64} * 1024;

// Only the pages used are ever touched: 136 KiB for a file.
char outbuf[file_piece + out_reserve_max];
std::size_t used = 0;
bool wrote = false;
bool failed = false;

enum class sink { unknown, stream, pipe, file };
sink kind = sink::unknown;
std::size_t piece = file_piece;  // for a file or a pipe: the size of each write
std::size_t at = 0;              // for a file: where outbuf[0] goes, modulo piece

// After a failed write nothing more goes out: a dump with a hole in it would
// look whole.
void write_out(const char *s, std::size_t n) {
  if (n == 0 || failed) {
    return;
  }
  wrote = true;
  failed = !write_stdout(s, n);
}

// Writes every whole piece buffered, one write each, and keeps the rest: for
// a file the first ends on its next piece boundary. Then fewer than piece
// bytes are left. (No division: piece is known only at run time, and 32-bit
// ARM would divide in libgcc_s.)
void write_pieces() {
  std::size_t done = 0;
  for (std::size_t end = piece - at; end <= used; end += piece) {
    write_out(outbuf + done, end - done);
    done = end;
  }
  if (done > 0) {
    used -= done;
    std::memmove(outbuf, outbuf + done, used);
    at = 0;
  }
}

// Standard output is asked what it is once, before the first write.
void find_kind() {
  std::uint64_t pos = 0;
  if (stdout_file_position(&pos)) {
    kind = sink::file;
    piece = file_piece;
    at = static_cast<std::size_t>(pos % file_piece);
  } else if (const std::size_t held = stdout_pipe_size(pipe_ask); held > 0) {
    // What the system says it holds is bounded, however large or odd.
    kind = sink::pipe;
    piece = std::clamp(held / 4, pipe_piece_min, pipe_piece_max);
  } else {
    kind = sink::stream;
  }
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
  if (used + n <= piece + out_reserve_max) {
    return;
  }
  write_pieces();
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
  if (kind != sink::stream) {
    write_pieces();  // so no write is larger than a piece: into a pipe, than it holds
  }
  write_out(outbuf, used);
  // A pipe has no boundaries: its next piece is a whole one again.
  at = kind == sink::file ? (at + used) % file_piece : 0;
  used = 0;
}

bool out_failed() { return failed; }

void out_check_reader() {
  if (!failed && stdout_reader_gone()) {
    failed = true;
  }
}

bool out_finish() {
  out_flush();
  return !failed;
}

bool out_wrote() { return wrote; }

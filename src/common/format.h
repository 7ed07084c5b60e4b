// The format of a dump, which nibrox writes and nibrox-undump reads back:
// its texts, the layout of its lines and their digits. Both programs build
// from here, so the two cannot drift apart.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Before each file: the banner, then the header, which names the file and
// ends in an empty line.
inline constexpr char banner[] =
    "==============================================================================\n"
    "Nibrox v1.0 (16/09/2003)                               (c) 2003 Equipo Nibrox.\n"
    "==============================================================================\n"
    "\n";
inline constexpr char header_prefix[] = "El archivo visualizado es: ";
inline constexpr char header_end[] = "\n\n";

// A file that cannot be opened, or whose read fails, ends in an error line:
// its prefix, the name, then a newline and one space, so the next banner
// follows on the same line.
inline constexpr char fopen_prefix[] = "Error:fopen  ";
inline constexpr char fread_prefix[] = "Error:fread  ";
inline constexpr char error_end[] = "\n ";

// What either program writes on stderr when writing its standard output
// failed (a full disk, a closed pipe): the run then exits with status 1.
inline constexpr char fwrite_stdout_error[] = "Error:fwrite  stdout\n";

// A run of lines equal to the line above shows as this one line. When the
// data ends inside such a run, its last line follows the "*" again (the end
// line), so a dump always tells where the data ends.
inline constexpr char star_line[] = "*\n";

// What clears a terminal (cursor home, erase display): a dump captured from
// one begins with it.
inline constexpr char clear_sequence[] = "\x1b[H\x1b[2J";

// A dump line is an offset, then its tail. The offset is the line's first
// byte's, in at least offset_min lowercase hex digits and no more than it
// needs (offset_max for a 64-bit one). A full line's tail is 70 bytes:
// 4 spaces; the hex column, a pair of digits and a space for each of its
// 16 bytes; 1 space; the character column, a byte each; the newline. A short
// line (the data's last) keeps the tail's length: each byte it lacks takes
// two spaces in each column.
inline constexpr std::size_t line_bytes = 16;
inline constexpr std::size_t offset_min = 4;
inline constexpr std::size_t offset_max = 16;
// Where the columns start, from the end of the offset digits.
inline constexpr std::size_t hex_at = 4;
inline constexpr std::size_t chars_at = hex_at + 3 * line_bytes + 1;
inline constexpr std::size_t tail_len = chars_at + line_bytes + 1;
static_assert(tail_len == 70);

inline constexpr char hex_digits[] = "0123456789abcdef";

// Hex pairs of every byte value, so a byte costs one lookup.
inline constexpr auto hex_pairs = [] {
  std::array<std::array<char, 2>, 256> t{};
  for (int b = 0; b < 256; ++b) {
    t[b] = {hex_digits[b >> 4], hex_digits[b & 15]};
  }
  return t;
}();

// Writes offset as a dump line starts with it and returns the end of the
// digits: at most offset_max bytes.
inline char *put_offset(char *p, std::uint64_t offset) {
  // Counted by a loop, not std::bit_width: where the processor has no
  // count-leading-zeros instruction (riscv64) that calls libgcc_s, and the
  // binary would need more than the C library.
  std::size_t len = offset_min;
  while (len < offset_max && offset >> (4 * len) != 0) {
    ++len;
  }
  for (std::size_t i = len; i-- > 0; offset >>= 4) {
    p[i] = hex_digits[offset & 15];
  }
  return p + len;
}

// The digits of an offset above its low four, which change only once every
// 4096 lines: kept from the last call of format_offset, so most lines pay
// two table lookups instead of put_offset's loops.
struct high_digits {
  std::uint64_t high = 0;  // the offset shifted right by the low four digits
  std::size_t len = 0;
  char text[offset_max] = {};
};
inline high_digits last_high;

// put_offset() for the lines of a dump, one after the other. Writes
// offset_max bytes at most. Always inlined, so a vector formatter does not
// mix instruction encodings.
[[gnu::always_inline]] inline char *format_offset(char *p, std::uint64_t offset) {
  const std::uint64_t high = offset >> 16;
  if (high != 0) {
    if (high != last_high.high) {  // never true for the first, as high != 0
      last_high.high = high;
      // The whole offset, of which the low four digits are overwritten below.
      last_high.len =
          static_cast<std::size_t>(put_offset(last_high.text, offset) - last_high.text) -
          offset_min;
    }
    std::memcpy(p, last_high.text, sizeof last_high.text);  // the excess is overwritten
    p += last_high.len;
  }
  std::memcpy(p, hex_pairs[(offset >> 8) & 0xff].data(), 2);
  std::memcpy(p + 2, hex_pairs[offset & 0xff].data(), 2);
  return p + 4;
}

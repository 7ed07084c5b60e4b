#include "line.h"

#include <algorithm>
#include <array>
#include <bit>

namespace {

constexpr char digits[] = "0123456789abcdef";

// Hex pairs of every byte value, so a byte costs one lookup.
constexpr auto pairs = [] {
  std::array<std::array<char, 2>, 256> t{};
  for (int b = 0; b < 256; ++b) {
    t[b] = {digits[b >> 4], digits[b & 15]};
  }
  return t;
}();

bool printable(unsigned char c) { return c >= 0x20 && c <= 0x7e; }

// At least four lowercase hex digits, more when the offset needs them.
char *format_offset(char *p, std::uint64_t offset) {
  const int width = std::max(4, static_cast<int>(std::bit_width(offset) + 3) / 4);
  for (int i = width - 1; i >= 0; --i) {
    p[i] = digits[offset & 15];
    offset >>= 4;
  }
  return p + width;
}

}  // namespace

char *format_line(char *dst, std::uint64_t offset, const unsigned char *buf, int l) {
  char *p = format_offset(dst, offset);
  for (int i = 0; i < 4; ++i) {
    *p++ = ' ';
  }
  for (int i = 0; i < l; ++i) {
    *p++ = pairs[buf[i]][0];
    *p++ = pairs[buf[i]][1];
    *p++ = ' ';
  }
  // Missing positions take two spaces in each column.
  for (int i = l; i < 16; ++i) {
    *p++ = ' ';
    *p++ = ' ';
  }
  *p++ = ' ';
  for (int i = 0; i < l; ++i) {
    *p++ = printable(buf[i]) ? static_cast<char>(buf[i]) : '.';
  }
  for (int i = l; i < 16; ++i) {
    *p++ = ' ';
    *p++ = ' ';
  }
  *p++ = '\n';
  return p;
}

// What the line formatters share: the digit tables and the offset column.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

inline constexpr char hex_digits[] = "0123456789abcdef";

// Hex pairs of every byte value, so a byte costs one lookup.
inline constexpr auto hex_pairs = [] {
  std::array<std::array<char, 2>, 256> t{};
  for (int b = 0; b < 256; ++b) {
    t[b] = {hex_digits[b >> 4], hex_digits[b & 15]};
  }
  return t;
}();

// The digits of an offset above its low four, which change only once every
// 4096 lines: kept from the last call so most lines pay two table lookups.
struct high_digits {
  std::uint64_t high = 0;
  int len = 0;
  char text[16] = {};
};
inline high_digits last_high;

// The offset in at least four lowercase hex digits. May write up to 20 bytes;
// returns the end of the digits. Always inlined, so a vector formatter does
// not mix instruction encodings.
[[gnu::always_inline]] inline char *format_offset(char *p, std::uint64_t offset) {
  const std::uint64_t high = offset >> 16;
  if (high != 0) {
    if (high != last_high.high) {  // never true for the first, as high != 0
      last_high.high = high;
      // Counted by a loop, not std::bit_width: where the processor has no
      // count-leading-zeros instruction (riscv64) that calls libgcc_s, and
      // the binary would need more than the C library. It runs once every
      // 4096 lines.
      int len = 0;
      for (std::uint64_t rest = high; rest != 0; rest >>= 4) {
        ++len;
      }
      last_high.len = len;
      std::uint64_t rest = high;
      for (int i = last_high.len - 1; i >= 0; --i) {
        last_high.text[i] = hex_digits[rest & 15];
        rest >>= 4;
      }
    }
    std::memcpy(p, last_high.text, sizeof last_high.text);  // the excess is overwritten
    p += last_high.len;
  }
  std::memcpy(p, hex_pairs[(offset >> 8) & 0xff].data(), 2);
  std::memcpy(p + 2, hex_pairs[offset & 0xff].data(), 2);
  return p + 4;
}

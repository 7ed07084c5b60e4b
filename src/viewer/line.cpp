// The portable line formatter, and the choice of the formatter to use.
#include "viewer/line.h"

#include <cstddef>
#include <cstring>

#include "common/format.h"
#include "viewer/line_vector.h"

namespace {

bool printable(unsigned char c) { return c >= 0x20 && c <= 0x7e; }

// Each line begins where format_line ended the one before, so the output has no gaps although the
// offset's width can grow. A count of 0 writes nothing and returns p.
char *format_lines_portable(char *p, std::uint64_t offset, const unsigned char *groups, int count) {
  const unsigned char *const end = groups + line_bytes * static_cast<std::size_t>(count);
  for (const unsigned char *g = groups; g != end; g += line_bytes, offset += line_bytes) {
    p = format_line(p, offset, g, static_cast<int>(line_bytes));
  }
  return p;
}

// Asked once, at start-up.
const simd detected = vector_simd();

}  // namespace

char *format_line(char *dst, std::uint64_t offset, const unsigned char *buf, int l) {
  const auto n = static_cast<std::size_t>(l);
  char *p = format_offset(dst, offset);
  for (std::size_t i = 0; i < hex_at; ++i) {
    *p++ = ' ';
  }
  for (std::size_t i = 0; i < n; ++i) {
    *p++ = hex_pairs[buf[i]][0];
    *p++ = hex_pairs[buf[i]][1];
    *p++ = ' ';
  }
  // Missing positions take two spaces in each column.
  for (std::size_t i = n; i < line_bytes; ++i) {
    *p++ = ' ';
    *p++ = ' ';
  }
  *p++ = ' ';
  for (std::size_t i = 0; i < n; ++i) {
    *p++ = printable(buf[i]) ? static_cast<char>(buf[i]) : '.';
  }
  // A missing byte costs 2 + 2 spaces, as many as the 3 + 1 characters of a present one, so a
  // short line is as long as a full one with equally many offset digits.
  for (std::size_t i = n; i < line_bytes; ++i) {
    *p++ = ' ';
    *p++ = ' ';
  }
  *p++ = '\n';
  return p;
}

// During static initialisation detected may still be zero, which is simd::none, so an early caller
// gets the portable code.
simd best_simd() { return detected; }

char *format_lines_using(simd kind, char *dst, std::uint64_t offset, const unsigned char *groups,
                         int count) {
  // none must stop here: the x86 format_lines_vector runs AVX code for any kind but avx2.
  if (kind == simd::none) {
    return format_lines_portable(dst, offset, groups, count);
  }
  return format_lines_vector(kind, dst, offset, groups, count);
}

char *format_lines(char *dst, std::uint64_t offset, const unsigned char *groups, int count) {
  return format_lines_using(detected, dst, offset, groups, count);
}

std::size_t first_repeat_using(simd kind, const unsigned char *groups, std::size_t count) {
  // The vector versions finish their last groups by calling back with none, which must not reach
  // them again.
  if (kind != simd::none) {
    return first_repeat_vector(kind, groups, count);
  }
  // Group 0 has no predecessor here. For groups A B B C, i stops at 2, so A and the first B are
  // printed together.
  std::size_t i = 1;
  while (i < count &&
         std::memcmp(groups + line_bytes * i, groups + line_bytes * (i - 1), line_bytes) != 0) {
    ++i;
  }
  return i;
}

std::size_t first_repeat(const unsigned char *groups, std::size_t count) {
  return first_repeat_using(detected, groups, count);
}

// For a target with no vector formatter: only the portable one.
#include "common/format.h"
#include "viewer/line_vector.h"

simd vector_simd() noexcept { return simd::none; }

char *format_lines_vector(simd /*kind*/, char *p, std::uint64_t offset, const unsigned char *groups,
                          int count) {
  for (int i = 0; i < count; ++i, groups += line_bytes, offset += line_bytes) {
    p = format_line(p, offset, groups, static_cast<int>(line_bytes));
  }
  return p;
}

std::size_t first_repeat_vector(simd /*kind*/, const unsigned char *groups, std::size_t count) {
  return first_repeat_using(simd::none, groups, count);
}

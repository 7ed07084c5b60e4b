// For a target with no vector formatter: only the portable one.
#include "viewer/line_vector.h"

simd vector_simd() noexcept { return simd::none; }

char *format_lines_vector(simd /*kind*/, char *p, std::uint64_t offset, const unsigned char *groups,
                          int count) {
  for (int i = 0; i < count; ++i, groups += 16, offset += 16) {
    p = format_line(p, offset, groups, 16);
  }
  return p;
}

std::size_t first_repeat_vector(simd /*kind*/, const unsigned char *groups, std::size_t count) {
  return first_repeat_using(simd::none, groups, count);
}

// The line formatter for arm64, with NEON (always there on arm64).
#include <arm_neon.h>

#include <cstddef>
#include <cstring>

#include "common/format.h"
#include "viewer/line_vector.h"

namespace {

// A line's bytes are one 16-byte vector.
static_assert(line_bytes == 16);

// The tail of a full line (common/format.h) from its bytes. One interleaving store writes
// the whole hex column from the high digits, the low digits and spaces.
inline void format_tail(char *tail, const unsigned char *buf, uint8x16_t lut) {
  const uint8x16_t v = vld1q_u8(buf);
  const uint8x16_t space = vdupq_n_u8(' ');
  uint8x16x3_t hex;  // set field by field: an initialiser list makes GCC copy it through memory
  hex.val[0] = vqtbl1q_u8(lut, vshrq_n_u8(v, 4));
  hex.val[1] = vqtbl1q_u8(lut, vandq_u8(v, vdupq_n_u8(0x0f)));
  hex.val[2] = space;
  // Printable is 0x20 to 0x7e: below 0x5f once 0x20 is taken off, unsigned.
  const uint8x16_t shown = vcltq_u8(vsubq_u8(v, space), vdupq_n_u8(0x5f));
  const uint8x16_t chars = vbslq_u8(shown, v, vdupq_n_u8('.'));
  std::memset(tail, ' ', hex_at);
  vst3q_u8(reinterpret_cast<unsigned char *>(tail + hex_at), hex);
  tail[chars_at - 1] = ' ';
  vst1q_u8(reinterpret_cast<unsigned char *>(tail + chars_at), chars);
  tail[tail_len - 1] = '\n';
}

// Whether any of the four groups after g equals the one before it. Each
// compare gives 0xff in a byte where the two groups agree; three pairwise
// minimums leave one byte per group, 0xff only if all sixteen agreed.
inline bool any_repeat_of_four(const unsigned char *g) {
  const uint8x16_t g0 = vld1q_u8(g);
  const uint8x16_t g1 = vld1q_u8(g + line_bytes);
  const uint8x16_t g2 = vld1q_u8(g + 2 * line_bytes);
  const uint8x16_t g3 = vld1q_u8(g + 3 * line_bytes);
  const uint8x16_t g4 = vld1q_u8(g + 4 * line_bytes);
  const uint8x16_t m01 = vpminq_u8(vceqq_u8(g1, g0), vceqq_u8(g2, g1));
  const uint8x16_t m23 = vpminq_u8(vceqq_u8(g3, g2), vceqq_u8(g4, g3));
  const uint8x16_t m = vpminq_u8(m01, m23);                          // 4 bytes per group
  const uint8x8_t half = vpmin_u8(vget_low_u8(m), vget_high_u8(m));  // 2 per group
  const uint8x8_t one = vpmin_u8(half, half);                        // 1 per group
  return vget_lane_u32(vreinterpret_u32_u8(one), 0) != 0;
}

}  // namespace

simd vector_simd() noexcept { return simd::neon; }

std::size_t first_repeat_vector(simd /*kind*/, const unsigned char *groups, std::size_t count) {
  std::size_t i = 1;
  while (i + 4 <= count && !any_repeat_of_four(groups + line_bytes * (i - 1))) {
    i += 4;
  }
  // The four that hold a repeat, and the last few, one group at a time.
  return i + first_repeat_using(simd::none, groups + line_bytes * (i - 1), count - i + 1) - 1;
}

// Not inlined into the dump's loop, where GCC runs out of registers for the
// three vectors of the interleaving store and copies them through memory.
[[gnu::noinline]] char *format_lines_vector(simd /*kind*/, char *p, std::uint64_t offset,
                                            const unsigned char *groups, int count) {
  const uint8x16_t lut = vld1q_u8(reinterpret_cast<const unsigned char *>(hex_digits));
  const unsigned char *const end = groups + line_bytes * static_cast<std::size_t>(count);
  for (const unsigned char *g = groups; g != end; g += line_bytes, offset += line_bytes) {
    char *const tail = format_offset(p, offset);
    format_tail(tail, g, lut);
    p = tail + tail_len;
  }
  return p;
}

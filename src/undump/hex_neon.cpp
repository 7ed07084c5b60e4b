// The full-line decoder for arm64, with NEON (always there on arm64).
#include <arm_neon.h>

#include "common/format.h"
#include "undump/hex_vector.h"

namespace {

// A line's bytes are one 16-byte vector.
static_assert(line_bytes == 16);

// The 16 values of the digits in x, either case; *ok gets all ones in the
// lanes that held a hex digit.
inline uint8x16_t digit_values(uint8x16_t x, uint8x16_t *ok) {
  const uint8x16_t d = vsubq_u8(x, vdupq_n_u8('0'));
  const uint8x16_t is_d = vcleq_u8(d, vdupq_n_u8(9));
  const uint8x16_t l = vsubq_u8(vorrq_u8(x, vdupq_n_u8(0x20)), vdupq_n_u8('a'));
  const uint8x16_t is_l = vcleq_u8(l, vdupq_n_u8(5));
  *ok = vorrq_u8(is_d, is_l);
  return vbslq_u8(is_d, d, vaddq_u8(l, vdupq_n_u8(10)));
}

bool decode_neon(const char *hex, unsigned char *dst) {
  // One de-interleaving load splits the column into high digits, low
  // digits and the spaces between them.
  const uint8x16x3_t col = vld3q_u8(reinterpret_cast<const unsigned char *>(hex));
  uint8x16_t ok_high;
  uint8x16_t ok_low;
  const uint8x16_t hv = digit_values(col.val[0], &ok_high);
  const uint8x16_t lv = digit_values(col.val[1], &ok_low);
  vst1q_u8(dst, vorrq_u8(vshlq_n_u8(hv, 4), lv));
  const uint8x16_t good =
      vandq_u8(vandq_u8(ok_high, ok_low), vceqq_u8(col.val[2], vdupq_n_u8(' ')));
  const uint8x16_t chars =
      vld1q_u8(reinterpret_cast<const unsigned char *>(hex + 3 * line_bytes + 1));
  return vminvq_u8(good) == 0xff && vmaxvq_u8(vceqq_u8(chars, vdupq_n_u8('\n'))) == 0 &&
         hex[3 * line_bytes] == ' ';
}

}  // namespace

hexpath vector_hexpath() noexcept { return hexpath::neon; }

line_decoder vector_decoder(hexpath kind) noexcept {
  return kind == hexpath::neon ? decode_neon : nullptr;
}

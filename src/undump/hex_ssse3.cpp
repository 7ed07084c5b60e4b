// The full-line decoder for x86 processors with SSSE3.
#include <immintrin.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "common/format.h"
#include "common/x86_features.h"
#include "undump/hex_vector.h"

namespace {

// A line's bytes are one 16-byte vector.
static_assert(line_bytes == 16);

// The 48 bytes of a hex column are loaded as three vectors; the high digit
// of byte i sits at 3i, its low digit at 3i + 1, a space at 3i + 2. For
// each vector: which of its bytes go to which of the 16 digits (0x80: none),
// and which of its bytes must be spaces.
struct gather {
  std::array<unsigned char, 16> high, low;
  int spaces;
};

constexpr auto gathers = [] {
  std::array<gather, 3> t{};
  for (int v = 0; v < 3; ++v) {
    for (int i = 0; i < 16; ++i) {
      t[v].high[i] = t[v].low[i] = 0x80;
    }
    for (int i = 0; i < 16; ++i) {
      const int at = 16 * v + i;
      if (at % 3 == 0) {
        t[v].high[at / 3] = static_cast<unsigned char>(i);
      } else if (at % 3 == 1) {
        t[v].low[at / 3] = static_cast<unsigned char>(i);
      } else {
        t[v].spaces |= 1 << i;
      }
    }
  }
  return t;
}();

#define NIBROX_SSSE3 [[gnu::target("ssse3"), gnu::always_inline]] inline

NIBROX_SSSE3 __m128i table(const std::array<unsigned char, 16> &a) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(a.data()));
}

// Digit values by nibbles, with table lookups and masks alone: a byte
// 0x30-0x39 is a digit worth its low nibble, 0x41-0x46 and 0x61-0x66 one
// worth its low nibble plus 9. For each low nibble: the value and whether
// it may stand in each of the two rows.
constexpr std::array<unsigned char, 16> digit_value = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
constexpr std::array<unsigned char, 16> digit_ok = {0xff, 0xff, 0xff, 0xff, 0xff,
                                                    0xff, 0xff, 0xff, 0xff, 0xff};
constexpr std::array<unsigned char, 16> letter_value = {0, 10, 11, 12, 13, 14, 15};
constexpr std::array<unsigned char, 16> letter_ok = {0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// The 16 values of the digits in x, either case; *ok gets all ones in the
// lanes that held a hex digit.
NIBROX_SSSE3 __m128i digit_values(__m128i x, __m128i *ok) {
  const __m128i nibble = _mm_set1_epi8(0x0f);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
  const __m128i low = _mm_and_si128(x, nibble);
  const __m128i is_digit =
      _mm_and_si128(_mm_cmpeq_epi8(high, _mm_set1_epi8(3)), _mm_shuffle_epi8(table(digit_ok), low));
  const __m128i is_letter = _mm_and_si128(
      _mm_or_si128(_mm_cmpeq_epi8(high, _mm_set1_epi8(4)), _mm_cmpeq_epi8(high, _mm_set1_epi8(6))),
      _mm_shuffle_epi8(table(letter_ok), low));
  *ok = _mm_or_si128(is_digit, is_letter);
  return _mm_or_si128(_mm_and_si128(is_digit, _mm_shuffle_epi8(table(digit_value), low)),
                      _mm_and_si128(is_letter, _mm_shuffle_epi8(table(letter_value), low)));
}

[[gnu::target("ssse3")]] bool decode_ssse3(const char *tail, unsigned char *dst) {
  std::uint32_t lead = 0;
  static_assert(hex_at == sizeof lead);
  std::memcpy(&lead, tail, hex_at);
  const char *const hex = tail + hex_at;
  const __m128i v[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i *>(hex)),
                        _mm_loadu_si128(reinterpret_cast<const __m128i *>(hex + 16)),
                        _mm_loadu_si128(reinterpret_cast<const __m128i *>(hex + 32))};
  const __m128i space = _mm_set1_epi8(' ');
  __m128i high = _mm_setzero_si128();
  __m128i low = _mm_setzero_si128();
  bool spaced = true;
  for (int i = 0; i < 3; ++i) {
    high = _mm_or_si128(high, _mm_shuffle_epi8(v[i], table(gathers[i].high)));
    low = _mm_or_si128(low, _mm_shuffle_epi8(v[i], table(gathers[i].low)));
    const int s = _mm_movemask_epi8(_mm_cmpeq_epi8(v[i], space));
    spaced = spaced && (s & gathers[i].spaces) == gathers[i].spaces;
  }
  __m128i ok_high;
  __m128i ok_low;
  const __m128i hv = digit_values(high, &ok_high);
  const __m128i lv = digit_values(low, &ok_low);
  // Each value is below 16, so shifting 16-bit lanes moves no bit across bytes.
  _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_or_si128(_mm_slli_epi16(hv, 4), lv));
  const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i *>(tail + chars_at));
  const bool newline_inside = _mm_movemask_epi8(_mm_cmpeq_epi8(chars, _mm_set1_epi8('\n'))) != 0;
  return _mm_movemask_epi8(_mm_and_si128(ok_high, ok_low)) == 0xffff && spaced && !newline_inside &&
         lead == 0x20202020U && tail[chars_at - 1] == ' ' && tail[tail_len - 1] == '\n';
}

}  // namespace

hexpath vector_hexpath() noexcept { return x86_has_ssse3() ? hexpath::ssse3 : hexpath::portable; }

bool decode_full_line_vector(const char *tail, unsigned char *dst) {
  return decode_ssse3(tail, dst);
}

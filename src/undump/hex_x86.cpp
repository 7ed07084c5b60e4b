// The full-line decoders for x86 processors with SSSE3 and with AVX2.
#include <immintrin.h>

#include <array>

#include "common/format.h"
#include "common/x86_features.h"
#include "undump/hex_vector.h"

namespace {

// A line's bytes are one 16-byte vector.
static_assert(line_bytes == 16);

// The hex column is read as four 16-byte loads, 12 bytes apart: each starts
// with four bytes' pairs and spaces ("hl " four times), bytes 4i to 4i + 3.
constexpr std::size_t load_step = 12;
// The space that ends the column sits at this place in the last load.
constexpr std::size_t column_end = 3 * line_bytes - 3 * load_step;
static_assert(column_end == 12);

using table16 = std::array<unsigned char, 16>;

// The digits of a load's four pairs, high digit first, to the low or the
// high half of a vector (0x80: none).
constexpr table16 pairs_low = {0,    1,    3,    4,    6,    7,    9,    10,
                               0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
constexpr table16 pairs_high = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                0,    1,    3,    4,    6,    7,    9,    10};

// What a byte is, looked up by its two nibbles and the two answers and-ed:
// bit 0 a digit 0-9, bit 1 a letter a-f or A-F, bit 2 a space. The byte
// itself serves as the index of its low nibble: a shuffle reads its low
// four bits, and gives 0 for a byte from 0x80 on, which is no digit.
constexpr table16 class_by_low = {5, 3, 3, 3, 3, 3, 3, 1, 1, 1};
constexpr table16 class_by_high = {0, 0, 4, 1, 2, 0, 2};
// The same without spaces, for vectors of digits alone.
constexpr table16 digit_by_high = {0, 0, 0, 1, 2, 0, 2};
// A digit's value is the byte plus this (modulo 256), by its high nibble:
// less '0', 'A' - 10 or 'a' - 10.
constexpr table16 value_by_high = {0, 0, 0, 0xd0, 0xc9, 0, 0xa9};

#define NIBROX_SSSE3 [[gnu::target("ssse3"), gnu::always_inline]] inline

NIBROX_SSSE3 __m128i load(const char *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

NIBROX_SSSE3 __m128i table(const table16 &t) {
  return load(reinterpret_cast<const char *>(t.data()));
}

// Bytewise sums in the vector extension of GCC and Clang (a vector cast
// is one of its casts): the same instruction as the intrinsic, which the
// lint would have spelled with a portable vector type the build lacks.
using bytes16 [[gnu::vector_size(16)]] = unsigned char;
using bytes32 [[gnu::vector_size(32)]] = unsigned char;

NIBROX_SSSE3 __m128i add_bytes(__m128i a, __m128i b) { return (__m128i)((bytes16)a + (bytes16)b); }

// The values of 16 digits, high digit first in each pair of lanes, and in
// *ok lanes that are not zero where x held a digit.
NIBROX_SSSE3 __m128i digit_values(__m128i x, __m128i *ok) {
  const __m128i nibble = _mm_set1_epi8(0x0f);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
  *ok = _mm_and_si128(_mm_shuffle_epi8(table(digit_by_high), high),
                      _mm_shuffle_epi8(table(class_by_low), x));
  return add_bytes(x, _mm_shuffle_epi8(table(value_by_high), high));
}

[[gnu::target("ssse3")]] bool decode_ssse3(const char *hex, unsigned char *dst) {
  const __m128i a = load(hex);
  const __m128i b = load(hex + load_step);
  const __m128i c = load(hex + 2 * load_step);
  const __m128i d = load(hex + 3 * load_step);
  // The digits of bytes 0-7, and of bytes 8-15.
  __m128i ok0;
  __m128i ok1;
  const __m128i v0 = digit_values(
      _mm_or_si128(_mm_shuffle_epi8(a, table(pairs_low)), _mm_shuffle_epi8(b, table(pairs_high))),
      &ok0);
  const __m128i v1 = digit_values(
      _mm_or_si128(_mm_shuffle_epi8(c, table(pairs_low)), _mm_shuffle_epi8(d, table(pairs_high))),
      &ok1);
  const __m128i bad = _mm_or_si128(_mm_cmpeq_epi8(ok0, _mm_setzero_si128()),
                                   _mm_cmpeq_epi8(ok1, _mm_setzero_si128()));
  // Each pair of digits to its byte: 16 times the high one plus the low one.
  const __m128i weights = _mm_set1_epi16(0x0110);
  _mm_storeu_si128(
      reinterpret_cast<__m128i *>(dst),
      _mm_packus_epi16(_mm_maddubs_epi16(v0, weights), _mm_maddubs_epi16(v1, weights)));
  // The spaces after the pairs: bytes 2, 5, 8 and 11 of each load.
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i spaces =
      _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, space), _mm_cmpeq_epi8(b, space)),
                    _mm_and_si128(_mm_cmpeq_epi8(c, space), _mm_cmpeq_epi8(d, space)));
  const __m128i newlines = _mm_cmpeq_epi8(load(hex + 3 * line_bytes + 1), _mm_set1_epi8('\n'));
  constexpr int after_pairs = 0x924;
  return _mm_movemask_epi8(_mm_or_si128(bad, newlines)) == 0 &&
         (_mm_movemask_epi8(spaces) & after_pairs) == after_pairs && hex[3 * line_bytes] == ' ';
}

// With AVX2 each 32-byte vector holds two loads, and one shuffle takes from
// each of them its eight digits and, in the lanes left, its spaces: so one
// lookup of classes checks the digits and the spaces together.
using table32 = std::array<unsigned char, 32>;

constexpr table16 digits_and_spaces = {0, 1, 3, 4, 6, 7, 9, 10, 2, 5, 8, 11, 2, 5, 8, 11};

constexpr table32 twice(const table16 &t) {
  table32 r{};
  for (int i = 0; i < 16; ++i) {
    r[i] = r[i + 16] = t[i];
  }
  return r;
}

constexpr table32 take_first = twice(digits_and_spaces);
// The last load's shuffle takes the space that ends the column too.
constexpr table32 take_second = [] {
  table32 r = twice(digits_and_spaces);
  r[16 + column_end] = column_end;
  return r;
}();
// What each lane must be: a digit (bits 0 or 1) or a space (bit 2).
constexpr table32 wanted = twice({3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4});

#define NIBROX_AVX2 [[gnu::target("avx2"), gnu::always_inline]] inline

NIBROX_AVX2 __m256i load2(const char *low, const char *high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(load(low)), load(high), 1);
}

NIBROX_AVX2 __m256i add_bytes2(__m256i a, __m256i b) { return (__m256i)((bytes32)a + (bytes32)b); }

NIBROX_AVX2 __m256i table2(const table32 &t) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(t.data()));
}

// The constants as tables in memory, which the instructions read as they
// are: built from immediates they would take more instructions.
constexpr table32 class_by_low2 = twice(class_by_low);
constexpr table32 class_by_high2 = twice(class_by_high);
constexpr table32 value_by_high2 = twice(value_by_high);
constexpr table32 nibbles = twice({15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15});
constexpr table32 weights = twice({16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1});
constexpr table32 newlines =
    twice({10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10});
// The 32-bit lanes that hold the bytes, once packed.
constexpr std::array<int, 8> dwords = {0, 4, 2, 6, 0, 4, 2, 6};

// The values of the digits in x, and in *ok lanes that are not zero where x
// holds what it should.
NIBROX_AVX2 __m256i digit_values2(__m256i x, __m256i *ok) {
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(x, 4), table2(nibbles));
  *ok = _mm256_and_si256(_mm256_and_si256(_mm256_shuffle_epi8(table2(class_by_high2), high),
                                          _mm256_shuffle_epi8(table2(class_by_low2), x)),
                         table2(wanted));
  return add_bytes2(x, _mm256_shuffle_epi8(table2(value_by_high2), high));
}

[[gnu::target("avx2")]] bool decode_avx2(const char *hex, unsigned char *dst) {
  __m256i ok0;
  __m256i ok1;
  // Bytes 0-3 and 4-7, then 8-11 and 12-15.
  const __m256i v0 =
      digit_values2(_mm256_shuffle_epi8(load2(hex, hex + load_step), table2(take_first)), &ok0);
  const __m256i v1 = digit_values2(
      _mm256_shuffle_epi8(load2(hex + 2 * load_step, hex + 3 * load_step), table2(take_second)),
      &ok1);
  const __m256i bad = _mm256_or_si256(_mm256_cmpeq_epi8(ok0, _mm256_setzero_si256()),
                                      _mm256_cmpeq_epi8(ok1, _mm256_setzero_si256()));
  // The pairs to bytes, then packed: 32-bit lanes 0, 4, 2 and 6 hold bytes
  // 0-3, 4-7, 8-11 and 12-15.
  const __m256i packed = _mm256_packus_epi16(_mm256_maddubs_epi16(v0, table2(weights)),
                                             _mm256_maddubs_epi16(v1, table2(weights)));
  const __m256i bytes = _mm256_permutevar8x32_epi32(
      packed, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(dwords.data())));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm256_castsi256_si128(bytes));
  const __m128i newline =
      _mm_cmpeq_epi8(load(hex + 3 * line_bytes + 1), _mm256_castsi256_si128(table2(newlines)));
  return (_mm256_movemask_epi8(bad) | _mm_movemask_epi8(newline)) == 0;
}

}  // namespace

hexpath vector_hexpath() noexcept {
  if (x86_has_avx2()) {
    return hexpath::avx2;
  }
  return x86_has_ssse3() ? hexpath::ssse3 : hexpath::portable;
}

line_decoder vector_decoder(hexpath kind) noexcept {
  if (kind == hexpath::avx2 && x86_has_avx2()) {
    return decode_avx2;
  }
  return kind == hexpath::ssse3 && x86_has_ssse3() ? decode_ssse3 : nullptr;
}

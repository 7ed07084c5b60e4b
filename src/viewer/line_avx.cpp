// The line formatters for x86 processors with AVX and with AVX2.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <utility>

#include "common/format.h"
#include "common/x86_features.h"
#include "viewer/line_vector.h"

namespace {

// A line's bytes are one 16-byte vector.
static_assert(line_bytes == 16);

// What follows a line's offset digits, its tail (common/format.h): 4 spaces,
// 48 of hex column ("xx " per byte), 1 space, 16 characters and the newline.
// The vector formatter writes it as five 16-byte stores (fewer stores beat
// fewer shuffles here), each taken from at most two of three vectors: lo and
// hi (the interleaved digit pairs of bytes 0-7 and 8-15) and chars (the
// character column), plus fixed spaces and newline.
enum source : unsigned char { from_lo, from_hi, from_chars, none };

struct piece {
  std::size_t at;                        // where the store goes, from the end of the digits
  source a, b;                           // the vectors it takes bytes from
  std::array<unsigned char, 16> ia, ib;  // which bytes (0x80: none)
  std::array<unsigned char, 16> fixed;   // spaces and newline, else 0
};

constexpr std::array<std::size_t, 5> piece_starts = {0, 16, 32, 48, tail_len - 16};

// Not constexpr: a call to it stops the table below from compiling.
void a_piece_takes_bytes_from_three_vectors() {}

constexpr auto pieces = [] {
  std::array<piece, 5> t{};
  for (std::size_t n = 0; n < t.size(); ++n) {
    piece &pc = t[n];
    pc.at = piece_starts[n];
    pc.a = pc.b = none;
    for (std::size_t i = 0; i < 16; ++i) {
      const std::size_t q = pc.at + i;
      source from = none;
      std::size_t index = 0;
      char fixed = 0;
      if (q < hex_at || q == chars_at - 1) {
        fixed = ' ';
      } else if (q < chars_at - 1) {
        const std::size_t h = q - hex_at;
        const std::size_t digit = 2 * (h / 3) + h % 3;  // in the 32 interleaved digits
        if (h % 3 == 2) {
          fixed = ' ';
        } else {
          from = digit < 16 ? from_lo : from_hi;
          index = digit % 16;
        }
      } else if (q < tail_len - 1) {
        from = from_chars;
        index = q - chars_at;
      } else {
        fixed = '\n';
      }
      pc.ia[i] = pc.ib[i] = 0x80;
      pc.fixed[i] = static_cast<unsigned char>(fixed);
      if (from == none) {
        continue;
      }
      if (pc.a == none || pc.a == from) {
        pc.a = from;
        pc.ia[i] = static_cast<unsigned char>(index);
      } else if (pc.b == none || pc.b == from) {
        pc.b = from;
        pc.ib[i] = static_cast<unsigned char>(index);
      } else {
        a_piece_takes_bytes_from_three_vectors();
      }
    }
  }
  return t;
}();

// 16-byte vectors with the AVX (VEX) encodings: their three-operand forms
// spare the register copies that SSSE3 code needs, about 7% of the time.
// Inlined into the one formatter that runs only where the processor has AVX.
#define NIBROX_AVX [[gnu::target("avx"), gnu::always_inline]] inline

NIBROX_AVX __m128i table(const std::array<unsigned char, 16> &a) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(a.data()));
}

// One of the five stores of a line's tail.
template <piece pc>
NIBROX_AVX void put(char *tail, const __m128i (&src)[3]) {
  __m128i out = _mm_or_si128(_mm_shuffle_epi8(src[pc.a], table(pc.ia)), table(pc.fixed));
  if constexpr (pc.b != none) {
    out = _mm_or_si128(out, _mm_shuffle_epi8(src[pc.b], table(pc.ib)));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i *>(tail + pc.at), out);
}

// All five, unrolled at compile time so each store's sources are fixed registers.
template <std::size_t... n>
NIBROX_AVX void put_all(char *tail, const __m128i (&src)[3], std::index_sequence<n...> /*pieces*/) {
  (put<pieces[n]>(tail, src), ...);
}

// The tail of a full line, from its bytes.
NIBROX_AVX void format_tail(char *tail, const unsigned char *buf) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf));
  const __m128i lut = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hex_digits));
  const __m128i nibble = _mm_set1_epi8(0x0f);
  const __m128i high = _mm_shuffle_epi8(lut, _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
  const __m128i low = _mm_shuffle_epi8(lut, _mm_and_si128(v, nibble));
  // Printable is 0x20 to 0x7e: signed greater than 0x1f, and not 0x7f.
  const __m128i shown = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x7f)),
                                         _mm_cmpgt_epi8(v, _mm_set1_epi8(0x1f)));
  const __m128i src[3] = {
      _mm_unpacklo_epi8(high, low), _mm_unpackhi_epi8(high, low),
      _mm_or_si128(_mm_and_si128(shown, v), _mm_andnot_si128(shown, _mm_set1_epi8('.')))};
  put_all(tail, src, std::make_index_sequence<pieces.size()>());
}

// With AVX2, two lines at a time: each 32-byte vector holds the first line's
// bytes in its low half and the second's in its high half, and as the
// shuffles stay within each half, the same pieces serve both lines.
#define NIBROX_AVX2 [[gnu::target("avx2"), gnu::always_inline]] inline

constexpr std::array<unsigned char, 32> twice(const std::array<unsigned char, 16> &a) {
  std::array<unsigned char, 32> t{};
  for (std::size_t i = 0; i < 32; ++i) {
    t[i] = a[i % 16];
  }
  return t;
}

NIBROX_AVX2 __m256i table2(const std::array<unsigned char, 32> &a) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a.data()));
}

template <piece pc>
NIBROX_AVX2 void put2(char *tail_a, char *tail_b, const __m256i (&src)[3]) {
  static constexpr auto ia = twice(pc.ia);
  static constexpr auto ib = twice(pc.ib);
  static constexpr auto fixed = twice(pc.fixed);
  __m256i out = _mm256_or_si256(_mm256_shuffle_epi8(src[pc.a], table2(ia)), table2(fixed));
  if constexpr (pc.b != none) {
    out = _mm256_or_si256(out, _mm256_shuffle_epi8(src[pc.b], table2(ib)));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i *>(tail_a + pc.at), _mm256_castsi256_si128(out));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(tail_b + pc.at), _mm256_extracti128_si256(out, 1));
}

template <std::size_t... n>
NIBROX_AVX2 void put2_all(char *tail_a, char *tail_b, const __m256i (&src)[3],
                          std::index_sequence<n...> /*pieces*/) {
  (put2<pieces[n]>(tail_a, tail_b, src), ...);
}

// The tails of two full lines from their 32 consecutive bytes.
NIBROX_AVX2 void format_tails(char *tail_a, char *tail_b, const unsigned char *buf) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(buf));
  const __m256i lut =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(hex_digits)));
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i high = _mm256_shuffle_epi8(lut, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
  const __m256i low = _mm256_shuffle_epi8(lut, _mm256_and_si256(v, nibble));
  const __m256i shown = _mm256_andnot_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x7f)),
                                            _mm256_cmpgt_epi8(v, _mm256_set1_epi8(0x1f)));
  // The character column by and/andnot/or, as above, not by a blend: GCC 12
  // builds _mm256_blendv_epi8 wrongly with -funsigned-char.
  const __m256i src[3] = {_mm256_unpacklo_epi8(high, low), _mm256_unpackhi_epi8(high, low),
                          _mm256_or_si256(_mm256_and_si256(shown, v),
                                          _mm256_andnot_si256(shown, _mm256_set1_epi8('.')))};
  put2_all(tail_a, tail_b, src, std::make_index_sequence<pieces.size()>());
}

[[gnu::target("avx")]] char *format_lines_avx(char *p, std::uint64_t offset,
                                              const unsigned char *groups, int count) {
  const unsigned char *const end = groups + line_bytes * static_cast<std::size_t>(count);
  for (const unsigned char *g = groups; g != end; g += line_bytes, offset += line_bytes) {
    char *const tail = format_offset(p, offset);
    format_tail(tail, g);
    p = tail + tail_len;
  }
  return p;
}

[[gnu::target("avx2")]] char *format_lines_avx2(char *p, std::uint64_t offset,
                                                const unsigned char *groups, int count) {
  const unsigned char *g = groups;
  for (; count >= 2; count -= 2, g += 2 * line_bytes, offset += 2 * line_bytes) {
    // The second offset goes where the first tail ends; its excess digits
    // are overwritten by its own tail.
    char *const tail_a = format_offset(p, offset);
    char *const tail_b = format_offset(tail_a + tail_len, offset + line_bytes);
    format_tails(tail_a, tail_b, g);
    p = tail_b + tail_len;
  }
  return count == 0 ? p : format_lines_avx(p, offset, g, 1);
}

// The repeat check, four groups at a time: a compare sets all 16 bits of a
// group's mask when the group equals the one before it.
NIBROX_AVX __m128i group_at(const unsigned char *g, std::size_t n) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(g + line_bytes * n));
}

NIBROX_AVX bool same_groups(__m128i a, __m128i b) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) == 0xffff;
}

NIBROX_AVX bool any_repeat_of_four(const unsigned char *g) {
  const __m128i g1 = group_at(g, 1);
  const __m128i g2 = group_at(g, 2);
  const __m128i g3 = group_at(g, 3);
  return same_groups(g1, group_at(g, 0)) || same_groups(g2, g1) || same_groups(g3, g2) ||
         same_groups(group_at(g, 4), g3);
}

// With AVX2 each 32-byte compare holds two pairs of neighbours.
NIBROX_AVX2 unsigned equal_bytes(const unsigned char *g, std::size_t n) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(g + line_bytes * n));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(g + line_bytes * (n + 1)));
  return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b)));
}

NIBROX_AVX2 bool any_repeat_of_four2(const unsigned char *g) {
  const unsigned a = equal_bytes(g, 0);
  const unsigned b = equal_bytes(g, 2);
  return (a & 0xffff) == 0xffff || a >> 16 == 0xffff || (b & 0xffff) == 0xffff || b >> 16 == 0xffff;
}

// Groups i - 1 to i + 3 are looked at four pairs at a time; the first four
// that hold a repeat, and the last few, one group at a time.
std::size_t first_repeat_from(const unsigned char *groups, std::size_t i, std::size_t count) {
  return i + first_repeat_using(simd::none, groups + line_bytes * (i - 1), count - i + 1) - 1;
}

[[gnu::target("avx")]] std::size_t first_repeat_avx(const unsigned char *groups,
                                                    std::size_t count) {
  std::size_t i = 1;
  while (i + 4 <= count && !any_repeat_of_four(groups + line_bytes * (i - 1))) {
    i += 4;
  }
  return first_repeat_from(groups, i, count);
}

[[gnu::target("avx2")]] std::size_t first_repeat_avx2(const unsigned char *groups,
                                                      std::size_t count) {
  std::size_t i = 1;
  while (i + 4 <= count && !any_repeat_of_four2(groups + line_bytes * (i - 1))) {
    i += 4;
  }
  return first_repeat_from(groups, i, count);
}

}  // namespace

std::size_t first_repeat_vector(simd kind, const unsigned char *groups, std::size_t count) {
  return kind == simd::avx2 ? first_repeat_avx2(groups, count) : first_repeat_avx(groups, count);
}

char *format_lines_vector(simd kind, char *p, std::uint64_t offset, const unsigned char *groups,
                          int count) {
  return kind == simd::avx2 ? format_lines_avx2(p, offset, groups, count)
                            : format_lines_avx(p, offset, groups, count);
}

simd vector_simd() noexcept {
  if (x86_has_avx2()) {
    return simd::avx2;
  }
  return x86_has_avx() ? simd::avx : simd::none;
}

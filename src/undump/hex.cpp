// The portable full-line decoder, and the choice of the decoder to use.
#include "undump/hex.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "common/format.h"
#include "undump/hex_vector.h"

namespace {

// Digit values; 0x10 marks a byte that is no hex digit, so the flags of a
// whole line are or-ed together and tested once.
constexpr auto digit_values = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = 0x10;
  }
  for (int c = 0; c < 10; ++c) {
    t['0' + c] = static_cast<unsigned char>(c);
  }
  for (int c = 0; c < 6; ++c) {
    t['a' + c] = t['A' + c] = static_cast<unsigned char>(10 + c);
  }
  return t;
}();

unsigned char value_of(char c) { return digit_values[static_cast<unsigned char>(c)]; }

// Table lookups with the checks or-ed together: no branch per byte.
bool decode_portable(const char *hex, unsigned char *dst) {
  unsigned bad = 0;
  unsigned blanks = 0;
  unsigned newlines = 0;
  const char *pair = hex;
  for (std::size_t i = 0; i < line_bytes; ++i, pair += 3) {
    const unsigned char hi = value_of(pair[0]);
    const unsigned char lo = value_of(pair[1]);
    bad |= hi | lo;
    blanks |= static_cast<unsigned char>(pair[2] ^ ' ');
    dst[i] = static_cast<unsigned char>(hi << 4 | (lo & 0x0f));
  }
  blanks |= static_cast<unsigned char>(hex[3 * line_bytes] ^ ' ');
  for (std::size_t i = 3 * line_bytes + 1; i < columns_len; ++i) {
    newlines |= hex[i] == '\n' ? 1U : 0U;
  }
  return (bad & 0x10) == 0 && blanks == 0 && newlines == 0;
}

// Asked once, at start-up.
const hexpath detected = vector_hexpath();
const line_decoder best = decoder_of(detected);

}  // namespace

line_decoder decoder_of(hexpath kind) noexcept {
  return kind == hexpath::portable ? decode_portable : vector_decoder(kind);
}

hexpath best_hexpath() { return detected; }

line_decoder best_decoder() { return best; }

int hex_value(char c) {
  const unsigned char v = value_of(c);
  return v < 16 ? v : -1;
}

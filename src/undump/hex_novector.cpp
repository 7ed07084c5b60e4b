// For a target with no vector decoder: only the portable one.
#include "undump/hex_vector.h"

hexpath vector_hexpath() noexcept { return hexpath::portable; }

bool decode_full_line_vector(const char *tail, unsigned char *dst) {
  return decode_full_line_using(hexpath::portable, tail, dst);
}

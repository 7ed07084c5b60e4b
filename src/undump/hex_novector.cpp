// For a target with no vector decoder: only the portable one.
#include "undump/hex_vector.h"

hexpath vector_hexpath() noexcept { return hexpath::portable; }

line_decoder vector_decoder(hexpath /*kind*/) noexcept { return nullptr; }

// The vector decoder of the target's instruction set, one file per set,
// chosen by the build.
#pragma once

#include "undump/hex.h"

// The best set of the file's that this processor runs, else hexpath::portable.
hexpath vector_hexpath() noexcept;

// decode_full_line_using() for a set of this file's (at most vector_hexpath()).
bool decode_full_line_vector(const char *tail, unsigned char *dst);

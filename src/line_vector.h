// The vector line formatter of the target's instruction set, one file per
// set, chosen by the build.
#pragma once

#include <cstdint>

#include "line.h"

// The set it uses when this processor runs it, else simd::none.
simd vector_simd();

// format_lines_using() for that set.
char *format_lines_vector(char *p, std::uint64_t offset, const unsigned char *groups, int count);

// The vector line formatter of the target's instruction set, one file per
// set, chosen by the build.
#pragma once

#include <cstddef>
#include <cstdint>

#include "viewer/line.h"

// The best set of the file's that this processor runs, else simd::none.
simd vector_simd() noexcept;

// format_lines_using() for kind, a set of this file's (at most vector_simd()).
char *format_lines_vector(simd kind, char *p, std::uint64_t offset, const unsigned char *groups,
                          int count);

// first_repeat_using() for kind, a set of this file's.
std::size_t first_repeat_vector(simd kind, const unsigned char *groups, std::size_t count);

// Turning the hex column of a dump line back into bytes.
#pragma once

#include <cstddef>

#include "common/format.h"

// A full line from the first digit of its hex column up to its line end
// (common/format.h): a pair of digits for each byte, each followed by a
// space; a space; the character column.
inline constexpr std::size_t columns_len = tail_len - 1 - hex_at;

// The ways a full line can be decoded: portable code, and the vector
// instruction sets of the targets (x86: SSSE3, AVX2; arm64: NEON).
enum class hexpath { portable, ssse3, avx2, neon };

// For the columns_len bytes at hex, laid out as above: writes the
// line_bytes bytes to dst and returns true. Returns false when they are laid
// out in any other way, a newline among the characters included (dst then
// holds garbage). Upper-case digits count as well. Reads the columns_len
// bytes and no more.
using line_decoder = bool (*)(const char *hex, unsigned char *dst);

// The decoder of a path, or null when this build or this processor has not
// got it.
line_decoder decoder_of(hexpath kind) noexcept;

// The best path this processor runs, and its decoder.
hexpath best_hexpath();
line_decoder best_decoder();

// The value of one hex digit, either case, or -1.
int hex_value(char c);

// Formatting of dump lines: offset, hexadecimal column, character column.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/format.h"

// The longest line: the most offset digits, then the tail.
inline constexpr std::size_t line_max = offset_max + tail_len;
// Space to reserve per line: the offset is written with a fixed copy of
// offset_max bytes.
inline constexpr std::size_t line_room = line_max + offset_max;

// Writes the line for the l bytes (1 to line_bytes) at buf, found at offset, newline
// included, and returns the end. Portable scalar code.
char *format_line(char *dst, std::uint64_t offset, const unsigned char *buf, int l);

// The vector instruction sets a formatter can use: none (portable code), and
// those of the target, weakest first (x86: avx, then avx2; arm64: neon).
enum class simd { none, avx, avx2, neon };

// The best one this processor runs.
simd best_simd();

// Writes count full lines for the consecutive groups of line_bytes at groups, the
// first found at offset, with the given instruction set (at most best_simd()),
// and returns the end. dst needs count * line_room bytes.
char *format_lines_using(simd kind, char *dst, std::uint64_t offset, const unsigned char *groups,
                         int count);

// The same with the best instruction set this processor runs.
char *format_lines(char *dst, std::uint64_t offset, const unsigned char *groups, int count);

// For the count (at least 1) consecutive groups of line_bytes at groups: the index
// of the first group equal to the one before it, or count if there is none.
// The groups before it are the ones a dump prints together.
std::size_t first_repeat(const unsigned char *groups, std::size_t count);

// The same with the given instruction set (at most best_simd()); none is the
// portable code.
std::size_t first_repeat_using(simd kind, const unsigned char *groups, std::size_t count);

// Formatting of one dump line: offset, hexadecimal column, character column.
#pragma once

#include <cstdint>

// The longest line: 16 offset digits, 4 spaces, 48 hex, 1 space, 16 chars, newline.
inline constexpr int line_max = 16 + 4 + 48 + 1 + 16 + 1;

// Writes the line for the l bytes (1 to 16) at buf, found at offset, newline
// included, and returns the end. dst needs line_max bytes plus 16 of slack.
char *format_line(char *dst, std::uint64_t offset, const unsigned char *buf, int l);

// Turning the hex column of a dump line back into bytes.
#pragma once

// The ways a full line can be decoded: portable code, and the vector
// instruction sets of the target (x86: SSSE3; arm64: NEON).
enum class hexpath { portable, ssse3, neon };

// The best one this processor runs.
hexpath best_hexpath();

// For the tail_len bytes at tail, what follows a full line's offset digits
// in nibrox's layout (common/format.h: 4 spaces; a pair of digits for each
// byte, each followed by a space; a space; a character column without a
// newline; the newline): writes the line_bytes bytes to dst and returns
// true, or returns false when tail is laid out in any other way (dst then
// holds garbage). Upper-case digits count as well. Reads the tail_len bytes
// and no more.
bool decode_full_line_using(hexpath kind, const char *tail, unsigned char *dst);

// The same with the best path this processor runs.
bool decode_full_line(const char *tail, unsigned char *dst);

// The value of one hex digit, either case, or -1.
int hex_value(char c);

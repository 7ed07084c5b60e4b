// Windows names are UTF-16; the program works in UTF-8.
#pragma once

#include <cstddef>

// Writes the UTF-8 form of the null-terminated w to out, null included, and
// returns its length. out needs 3 * wcslen(w) + 1 bytes. An unpaired
// surrogate (Windows names may hold one) keeps its three-byte form, so the
// name converts back to the same units and still opens.
std::size_t utf8_from_wide(const wchar_t *w, char *out);

// The reverse: writes the UTF-16 form of the null-terminated s to out, null
// included, and returns its length in units. out needs strlen(s) + 1 units.
// A byte that starts no well-formed sequence becomes U+FFFD.
std::size_t wide_from_utf8(const char *s, wchar_t *out);

// Names as a terminal may show them: both programs print file names, on
// standard output and in their messages on standard error.
#pragma once

#include <cstddef>

// Takes each piece of the shown form, in order.
using shown_sink = void (*)(void *ctx, const char *s, std::size_t n);

// Puts the n bytes of name through put with every control character (C0,
// DEL and C1, as UTF-8 or as a raw byte) as one '?', so a name cannot send a
// terminal commands. Every other byte, UTF-8 or not, is kept: it cannot
// drive a terminal. Runs of kept bytes go out as one piece.
void put_shown(const char *name, std::size_t n, shown_sink put, void *ctx);

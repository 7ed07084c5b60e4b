// The texts of a dump, which nibrox writes and nibrox-undump reads back:
// both build from here, so the two cannot drift apart.
#pragma once

#include <cstddef>

// Bytes per dump line.
inline constexpr std::size_t line_bytes = 16;

// Before each file: the banner, then the header, which names the file and
// ends in an empty line.
inline constexpr char banner[] =
    "==============================================================================\n"
    "Nibrox v1.0 (16/09/2003)                               (c) 2003 Equipo Nibrox.\n"
    "==============================================================================\n"
    "\n";
inline constexpr char header_prefix[] = "El archivo visualizado es: ";
inline constexpr char header_end[] = "\n\n";

// A file that cannot be opened, or whose read fails, ends in an error line:
// its prefix, the name, then a newline and one space, so the next banner
// follows on the same line.
inline constexpr char fopen_prefix[] = "Error:fopen  ";
inline constexpr char fread_prefix[] = "Error:fread  ";
inline constexpr char error_end[] = "\n ";

// What either program writes on stderr when writing its standard output
// failed (a full disk, a closed pipe): the run then exits with status 1.
inline constexpr char fwrite_stdout_error[] = "Error:fwrite  stdout\n";

// A run of lines equal to the line above shows as this one line. When the
// data ends inside such a run, its last line follows the "*" again (the end
// line), so a dump always tells where the data ends.
inline constexpr char star_line[] = "*\n";

// What clears a terminal (cursor home, erase display): a dump captured from
// one begins with it.
inline constexpr char clear_sequence[] = "\x1b[H\x1b[2J";

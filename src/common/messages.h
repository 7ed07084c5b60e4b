// The names in the messages both programs write on standard error.
#pragma once

#include <cstddef>

// Writes the n bytes of name to stderr: when stderr is a terminal, as it
// may show it (common/shown.h), so a name cannot send the terminal commands;
// into a file or a pipe exactly as given.
void err_name(const char *name, std::size_t n);
void err_name(const char *name);

// Writes prefix, name as err_name does, and a newline: a file that could
// not be opened or read.
void err_file(const char *prefix, const char *name);

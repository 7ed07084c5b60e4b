// Dumping one file in lines of 16 bytes, with repeated lines folded.
#pragma once

#include <cstdio>

// The stream of the file being dumped; set and closed by each process() call.
extern std::FILE *fp;

// Dumps the named file to standard output. Returns 0 when the whole file was
// dumped, 1 when it could not be opened or read (its error line is printed).
int process(const char *name);

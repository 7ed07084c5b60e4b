// Dumping one file in lines, with repeated lines folded: the reading side;
// viewer/fold.h makes the lines.
#pragma once

// Dumps the named file to standard output. True when the whole file was
// dumped; false when it could not be opened or read (its error line is
// printed), or when the output failed before it was opened.
bool process(const char *name);

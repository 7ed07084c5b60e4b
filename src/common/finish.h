// The end of a run's output, the same in both programs.
#pragma once

// Closes standard output, once the program's own buffer is written out, and
// returns the run's exit status: status, or 1 after writing the message of a
// failed write on stderr when closing fails or written is false (a write
// already failed). wrote says whether anything was written at all.
int finish_stdout(bool wrote, bool written, int status);

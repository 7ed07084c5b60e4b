/*
 * Settles the exit status by closing stdout.
 */
#include "common/finish.h"

#include <cstdio>

#include "common/format.h"
#include "common/write.h"

// close_stdout is tested first, so it runs even when written is false.
int finish_stdout(bool wrote, bool written, int status) {
  if (!close_stdout(wrote) || !written) {
    (void)std::fputs(fwrite_stdout_error, stderr);
    return 1;
  }
  return status;
}

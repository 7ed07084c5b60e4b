// The output buffer, with a way back to its start-up state: the fuzzer runs
// every input in one process, and a failed write must not stay failed.
#include "../../src/viewer/out.cpp"
#include "fuzz_input.h"

void fuzz_out_reset() {
  used = 0;
  wrote = false;
  failed = false;
  kind = sink::unknown;
  at = 0;
}

// The fuzz build's output layer: the system's writes, one of which can be
// made to fail part-way, and a close that keeps standard output (the
// fuzzer's memory file) open for the next input.
#include "common/write.h"
#include "fuzz_input.h"

// The system's writes, under other names.
#define write_stdout system_write_stdout
#define close_stdout system_close_stdout
#include "../../src/posix/write.cpp"
#undef write_stdout
#undef close_stdout

namespace {

long write_calls = 0;
long fail_at = -1;
unsigned fail_part = 0;

}  // namespace

bool fuzz_write_failed = false;
long fuzz_writes_after_failure = 0;

void fuzz_fail_write(long at, unsigned part) {
  write_calls = 0;
  fail_at = at;
  fail_part = part;
  fuzz_write_failed = false;
  fuzz_writes_after_failure = 0;
}

bool write_stdout(const char *s, std::size_t n) {
  if (fuzz_write_failed) {
    ++fuzz_writes_after_failure;
  }
  if (write_calls++ != fail_at) {
    return system_write_stdout(s, n);
  }
  (void)system_write_stdout(s, n * fail_part / 63);
  fuzz_write_failed = true;
  return false;
}

bool close_stdout(bool /*wrote*/) { return true; }

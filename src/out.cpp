#include "out.h"

#include <cstring>

#include "write.h"

namespace {

// 64 KiB matches a pipe's default capacity and keeps memory small.
constexpr std::size_t out_cap = std::size_t{64} * 1024;

char outbuf[out_cap + out_reserve_max];
std::size_t used = 0;
bool wrote = false;
bool failed = false;

// After a failed write nothing more goes out: a dump with a hole in it would
// look whole.
void write_out(const char *s, std::size_t n) {
  if (n == 0 || failed) {
    return;
  }
  wrote = true;
  failed = !write_stdout(s, n);
}

}  // namespace

char *out_reserve(std::size_t n) {
  if (used + n > out_cap) {
    out_flush();
  }
  return outbuf + used;
}

void out_commit(const char *end) { used = static_cast<std::size_t>(end - outbuf); }

void out_bytes(const char *s, std::size_t n) {
  if (used + n > out_cap) {
    out_flush();
    if (n > out_cap) {
      write_out(s, n);
      return;
    }
  }
  std::memcpy(outbuf + used, s, n);
  used += n;
}

void out_text(const char *s) { out_bytes(s, std::strlen(s)); }

void out_flush() {
  write_out(outbuf, used);
  used = 0;
}

bool out_failed() { return failed; }

bool out_close() {
  out_flush();
  return close_stdout(wrote) && !failed;
}

#include "out.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// 64 KiB matches a pipe's default capacity and keeps memory small.
constexpr std::size_t out_cap = std::size_t{64} * 1024;

char outbuf[out_cap + out_reserve_max];
std::size_t used = 0;
bool wrote = false;
bool failed = false;
bool pipe_closed = false;

void write_stdout(const char *s, std::size_t n) {
  if (n == 0 || pipe_closed) {
    return;
  }
  wrote = true;
  if (std::fwrite(s, 1, n, stdout) != n) {
    failed = true;
    pipe_closed = errno == EPIPE;
  }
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
      write_stdout(s, n);
      return;
    }
  }
  std::memcpy(outbuf + used, s, n);
  used += n;
}

void out_text(const char *s) { out_bytes(s, std::strlen(s)); }

void out_flush() {
  write_stdout(outbuf, used);
  used = 0;
  if (std::fflush(stdout) != 0) {
    failed = true;
  }
}

bool out_pipe_closed() { return pipe_closed; }

bool out_close() {
  out_flush();
  bool bad = failed || std::ferror(stdout) != 0;
  // A stdout closed before start (>&-) is only an error if we had something
  // to write to it.
  if (std::fclose(stdout) != 0 && (wrote || errno != EBADF)) {
    bad = true;
  }
  return !bad;
}

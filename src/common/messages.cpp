#include "common/messages.h"

#include <cstdio>
#include <cstring>

#include "common/shown.h"
#include "common/write.h"

namespace {

void put_err(void * /*ctx*/, const char *s, std::size_t n) { (void)std::fwrite(s, 1, n, stderr); }

}  // namespace

void err_name(const char *name, std::size_t n) {
  // Asked once; a plain variable, as a guarded local static needs the C++ runtime.
  static int terminal = -1;
  if (terminal < 0) {
    terminal = stderr_is_terminal() ? 1 : 0;
  }
  if (terminal != 0) {
    put_shown(name, n, put_err, nullptr);
  } else {
    put_err(nullptr, name, n);
  }
}

void err_name(const char *name) { err_name(name, std::strlen(name)); }

void err_file(const char *prefix, const char *name) {
  (void)std::fputs(prefix, stderr);
  err_name(name);
  (void)std::fputc('\n', stderr);
}

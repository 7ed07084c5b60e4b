#include "viewer/name.h"

#include <cstring>

#include "common/shown.h"
#include "common/write.h"
#include "viewer/out.h"

namespace {

void put_out(void * /*ctx*/, const char *s, std::size_t n) { out_bytes(s, n); }

}  // namespace

void out_name(const char *name) {
  // Asked once; a plain variable, as a guarded local static needs the C++ runtime.
  static int terminal = -1;
  if (terminal < 0) {
    terminal = stdout_is_terminal() ? 1 : 0;
  }
  if (terminal != 0) {
    put_shown(name, std::strlen(name), put_out, nullptr);
  } else {
    out_bytes(name, std::strlen(name));
  }
}

#include "viewer/name.h"

#include <cstring>

#include "common/write.h"
#include "viewer/out.h"

namespace {

bool continuation(unsigned char c) { return c >= 0x80 && c <= 0xbf; }

// The length of the well-formed UTF-8 sequence at s of two bytes or more,
// else 0. Second bytes are limited as UTF-8 requires (no overlong forms, no
// surrogates, nothing past U+10FFFF).
int sequence_length(const unsigned char *s) {
  const unsigned char c = s[0];
  unsigned char lo = 0x80;
  unsigned char hi = 0xbf;
  int len = 0;
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3;
    lo = c == 0xe0 ? 0xa0 : 0x80;
    hi = c == 0xed ? 0x9f : 0xbf;
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4;
    lo = c == 0xf0 ? 0x90 : 0x80;
    hi = c == 0xf4 ? 0x8f : 0xbf;
  } else {
    return 0;
  }
  if (s[1] < lo || s[1] > hi) {
    return 0;
  }
  for (int i = 2; i < len; ++i) {
    if (!continuation(s[i])) {
      return 0;  // also stops at the terminating NUL
    }
  }
  return len;
}

// Writes name with its control characters (C0, DEL and C1, as UTF-8 or as
// a raw byte) as '?'. Other bytes, UTF-8 or not, cannot drive a terminal.
void out_shown(const char *name) {
  const auto *s = reinterpret_cast<const unsigned char *>(name);
  while (*s != 0) {
    const int len = sequence_length(s);
    if (len == 2 && s[0] == 0xc2 && s[1] <= 0x9f) {
      out_bytes("?", 1);  // a C1 control in UTF-8
      s += 2;
    } else if (len > 0) {
      out_bytes(reinterpret_cast<const char *>(s), static_cast<std::size_t>(len));
      s += len;
    } else {
      const unsigned char c = *s++;
      const bool control = c < 0x20 || (c >= 0x7f && c <= 0x9f);
      const char shown = control ? '?' : static_cast<char>(c);
      out_bytes(&shown, 1);
    }
  }
}

}  // namespace

void out_name(const char *name) {
  // Asked once; a plain variable, as a guarded local static needs the C++ runtime.
  static int terminal = -1;
  if (terminal < 0) {
    terminal = stdout_is_terminal() ? 1 : 0;
  }
  if (terminal != 0) {
    out_shown(name);
  } else {
    out_bytes(name, std::strlen(name));
  }
}

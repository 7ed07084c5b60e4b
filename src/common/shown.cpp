#include "common/shown.h"

namespace {

bool continuation(unsigned char c) { return c >= 0x80 && c <= 0xbf; }

// The length of the well-formed UTF-8 sequence of two bytes or more at s,
// which has left bytes, else 0. Second bytes are limited as UTF-8 requires
// (no overlong forms, no surrogates, nothing past U+10FFFF).
std::size_t sequence_length(const unsigned char *s, std::size_t left) {
  const unsigned char c = s[0];
  unsigned char lo = 0x80;
  unsigned char hi = 0xbf;
  std::size_t len = 0;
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
  if (left < len || s[1] < lo || s[1] > hi) {
    return 0;
  }
  for (std::size_t i = 2; i < len; ++i) {
    if (!continuation(s[i])) {
      return 0;
    }
  }
  return len;
}

// How many bytes at s make the control character there: 2 for a C1 control
// in UTF-8, 1 for a raw C0, DEL or C1 byte, 0 for none. Else *kept gets the
// length of what is there, a UTF-8 sequence or a byte.
std::size_t control_length(const unsigned char *s, std::size_t left, std::size_t *kept) {
  const std::size_t len = sequence_length(s, left);
  if (len == 2 && s[0] == 0xc2 && s[1] <= 0x9f) {
    return 2;
  }
  const unsigned char c = s[0];
  if (len == 0 && (c < 0x20 || (c >= 0x7f && c <= 0x9f))) {
    return 1;
  }
  *kept = len > 0 ? len : 1;
  return 0;
}

}  // namespace

void put_shown(const char *name, std::size_t n, shown_sink put, void *ctx) {
  const auto *s = reinterpret_cast<const unsigned char *>(name);
  std::size_t run = 0;  // kept bytes not yet put, ending at i
  for (std::size_t i = 0; i < n;) {
    std::size_t kept = 0;
    const std::size_t control = control_length(s + i, n - i, &kept);
    if (control == 0) {
      run += kept;
      i += kept;
      continue;
    }
    if (run > 0) {
      put(ctx, name + i - run, run);
      run = 0;
    }
    put(ctx, "?", 1);
    i += control;
  }
  if (run > 0) {
    put(ctx, name + n - run, run);
  }
}

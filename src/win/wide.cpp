/*
 * Converts null-terminated names between UTF-16 and UTF-8, one code point at a time, into buffers
 * the caller has sized. Neither direction reports an error: malformed UTF-8 is replaced and the
 * conversion goes on to the null.
 */
#include "win/wide.h"

namespace {

bool is_high(unsigned u) { return u >= 0xd800 && u <= 0xdbff; }
bool is_low(unsigned u) { return u >= 0xdc00 && u <= 0xdfff; }
bool is_continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

}  // namespace

std::size_t utf8_from_wide(const wchar_t *w, char *out) {
  char *p = out;
  for (; *w != 0; ++w) {
    unsigned cp = static_cast<unsigned short>(*w);
    // Reading w[1] is in bounds: after the last unit it is the null, which is no low surrogate.
    if (is_high(cp) && is_low(static_cast<unsigned short>(w[1]))) {
      // For example, d83d de00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
      cp = 0x10000 + ((cp - 0xd800) << 10) + (static_cast<unsigned short>(w[1]) - 0xdc00);
      ++w;
    }
    if (cp < 0x80) {
      *p++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      *p++ = static_cast<char>(0xc0 | (cp >> 6));
      *p++ = static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      *p++ = static_cast<char>(0xe0 | (cp >> 12));
      *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      *p++ = static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      *p++ = static_cast<char>(0xf0 | (cp >> 18));
      *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      *p++ = static_cast<char>(0x80 | (cp & 0x3f));
    }
  }
  *p = '\0';
  return static_cast<std::size_t>(p - out);
}

std::size_t wide_from_utf8(const char *s, wchar_t *out) {
  const auto *p = reinterpret_cast<const unsigned char *>(s);
  wchar_t *q = out;
  while (*p != 0) {
    const unsigned char c = *p;
    int len = 1;
    unsigned cp = c;
    // The smallest code point that needs len bytes; e0 80 80 decodes to 0, below 0x800, and is
    // rejected as overlong.
    unsigned min = 0;
    if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
      cp = c & 0x1fU;
      min = 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      cp = c & 0x0fU;
      min = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      cp = c & 0x07U;
      min = 0x10000;
    } else if (c >= 0x80) {
      len = 0;  // a stray continuation byte or one that never leads
    }
    for (int i = 1; i < len; ++i) {
      // The null is no continuation byte either, so a sequence cut short by the end stops here,
      // before anything past it is read.
      if (!is_continuation(p[i])) {
        len = 0;
        break;
      }
      cp = (cp << 6) | (p[i] & 0x3fU);
    }
    if (len == 0 || cp < min || cp > 0x10ffff) {
      *q++ = static_cast<wchar_t>(0xfffd);
      // Only one byte is passed over, so e2 82 41 becomes two U+FFFD and then 'A'.
      ++p;
      continue;
    }
    p += len;
    if (cp >= 0x10000) {
      *q++ = static_cast<wchar_t>(0xd800 + ((cp - 0x10000) >> 10));
      *q++ = static_cast<wchar_t>(0xdc00 + ((cp - 0x10000) & 0x3ff));
    } else {
      *q++ = static_cast<wchar_t>(cp);  // a lone surrogate comes back as itself
    }
  }
  *q = 0;
  return static_cast<std::size_t>(q - out);
}

// Comparing outputs of any size: a mismatch is reported by its first
// differing offset and a short window around it, never by a diff of
// megabytes of text.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

// The bytes of s from at, at most n, with control and non-ASCII bytes escaped.
inline std::string window(const std::string &s, std::size_t at, std::size_t n) {
  std::string w;
  for (std::size_t i = at; i < s.size() && i < at + n; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      w += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      w += esc;
    }
  }
  return w;
}

inline testing::AssertionResult same_text(const std::string &got, const std::string &want) {
  if (got == want) {
    return testing::AssertionSuccess();
  }
  const auto diff =
      std::mismatch(got.begin(), got.begin() + std::min(got.size(), want.size()), want.begin());
  const auto at = static_cast<std::size_t>(diff.first - got.begin());
  const std::size_t from = at > 40 ? at - 40 : 0;
  return testing::AssertionFailure()
         << "sizes " << got.size() << " (got) and " << want.size()
         << " (want); first difference at offset " << at << "\n  got:  " << window(got, from, 120)
         << "\n  want: " << window(want, from, 120);
}

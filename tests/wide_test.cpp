// The name conversions against Windows' own, and on what Windows' own would
// lose: unpaired surrogates, which a Windows name may hold.
#include "win/wide.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

// The converter is given no buffer size, so the room is set beforehand: a UTF-16 unit needs at
// most three UTF-8 bytes, a surrogate pair four for its two units, plus one spare. The returned
// length then trims the string.
std::string utf8_of(const std::wstring &w) {
  std::string out(3 * w.size() + 1, '\0');
  out.resize(utf8_from_wide(w.c_str(), out.data()));
  return out;
}

// One unit per byte is enough: even a four-byte sequence becomes only two units.
std::wstring wide_of(const std::string &s) {
  std::wstring out(s.size() + 1, L'\0');
  out.resize(wide_from_utf8(s.c_str(), out.data()));
  return out;
}

// An empty name makes the system call return 0, which still leaves the right result, an empty
// string.
std::string system_utf8(const std::wstring &w) {
  std::string out(4 * w.size(), '\0');
  out.resize(static_cast<std::size_t>(
      WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(),
                          static_cast<int>(out.size()), nullptr, nullptr)));
  return out;
}

TEST(Wide, WellFormedNamesMatchTheSystemAndComeBack) {
  // U+07FF and U+0800 sit on either side of the step from two bytes to three.
  const std::wstring names[] = {L"plain.bin",          L"a\u00f1o.bin", L"\u65e5\u672c.bin",
                                L"\u201cq\u201d",      L"\u20ac\u00ff", L"\U0001F600 smile",
                                L"\u07ff\u0800\uffff", L"\U0010FFFF",   L""};
  for (const auto &w : names) {
    const std::string u = utf8_of(w);
    EXPECT_EQ(u, system_utf8(w));
    EXPECT_EQ(wide_of(u), w);
  }
}

TEST(Wide, UnpairedSurrogatesSurviveTheRoundTrip) {
  // The last name has its low surrogate first, so the two must not be joined as a pair.
  const std::wstring names[] = {std::wstring(1, wchar_t(0xd800)) + L"x",
                                L"x" + std::wstring(1, wchar_t(0xdfff)),
                                std::wstring{wchar_t(0xdc00), wchar_t(0xd800)}};
  for (const auto &w : names) {
    EXPECT_EQ(wide_of(utf8_of(w)), w);
  }
  // 0xD800 splits into the bits 1101, 100000 and 000000, giving ED, A0 and 80.
  EXPECT_EQ(utf8_of(std::wstring(1, wchar_t(0xd800))), "\xed\xa0\x80");
}

// Each rejected byte yields its own U+FFFD, and decoding resumes at the next byte, so the z after
// C3 survives.
TEST(Wide, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  const struct {
    std::string in;
    std::wstring out;
  } cases[] = {
      {"\xff", L"\ufffd"},
      {"a\x80z", L"a\ufffdz"},
      {"\xc3", L"\ufffd"},                                // cut short at the end
      {"\xc3z", L"\ufffdz"},                              // cut short by an ASCII byte
      {"\xc0\xaf", L"\ufffd\ufffd"},                      // overlong
      {"\xe0\x80\xaf", L"\ufffd\ufffd\ufffd"},            // overlong, three bytes
      {"\xf4\x90\x80\x80", L"\ufffd\ufffd\ufffd\ufffd"},  // past U+10FFFF
  };
  for (const auto &c : cases) {
    EXPECT_EQ(wide_of(c.in), c.out) << testing::PrintToString(c.in);
  }
}

}  // namespace

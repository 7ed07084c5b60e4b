// nibrox-undump's fast path for full lines in nibrox's own layout: the
// build has its target's vector decoder, and a full line spoiled at any one
// place is refused by it and by the portable decoder, so the line is read
// the slow way and judged as that judges it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/compare.h"
#include "support/run.h"
#include "undump/hex.h"

namespace {

std::string name_of(hexpath p) {
  return p == hexpath::neon    ? "NEON"
         : p == hexpath::ssse3 ? "SSSE3"
         : p == hexpath::avx2  ? "AVX2"
                               : "portable";
}

// These tests link the same decoders nibrox-undump does. Which one the
// target must have is asked of the compiler's own target macros, never of
// the build's choice of files, which is what is checked.
TEST(FullLines, VectorDecoderOfTheTargetIsBuiltIn) {
#if defined(__aarch64__)
  EXPECT_EQ(name_of(best_hexpath()), "NEON") << "every arm64 processor has NEON";
#elif defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") != 0) {
    EXPECT_EQ(name_of(best_hexpath()), "AVX2") << "this processor has AVX2";
  } else if (__builtin_cpu_supports("ssse3") != 0) {
    EXPECT_EQ(name_of(best_hexpath()), "SSSE3") << "this processor has SSSE3";
  } else {
    GTEST_SKIP() << "this processor has no SSSE3";
  }
#else
  GTEST_SKIP() << "no vector decoder for this target";
#endif
}

// One place of a full line spoiled: the byte put there (at, counted from
// the blanks after the offset, as the decoders count it), and how the
// dump must end: the line named, what it says, the bytes before it.
struct spoiled {
  std::size_t at;
  char byte;
  int line;
  const char *says;
  std::size_t before;
};

constexpr const char *bad_digit = "dígito hexadecimal erróneo";
constexpr const char *not_a_line = "texto donde debía ir una línea del volcado";

// Every place the decoders look at: the four blanks, both digits of each
// of the 16 pairs (with a byte just outside the ranges of digits, in turn),
// the blank after each pair, the second blank and each byte of the
// character column (a newline there ends the line early). Each spoils the
// second of three full lines.
std::vector<spoiled> places() {
  std::vector<spoiled> v;
  v.push_back({0, 'x', 8, not_a_line, 16});  // the offset runs on
  for (std::size_t i = 1; i < 4; ++i) {
    v.push_back({i, i % 2 == 0 ? '0' : 'x', 8, bad_digit, 16});
  }
  const char near_digits[] = {'/', ':', '@', 'G', '`', 'g', '\x80'};
  for (std::size_t k = 0; k < 16; ++k) {
    for (std::size_t d = 0; d < 2; ++d) {
      v.push_back({4 + 3 * k + d, near_digits[(2 * k + d) % sizeof near_digits], 8, bad_digit, 16});
    }
    v.push_back({6 + 3 * k, k % 2 == 0 ? 'x' : '0', 8, bad_digit, 16});
  }
  v.push_back({52, 'x', 8, bad_digit, 16});
  v.push_back({52, '0', 8, bad_digit, 16});
  for (std::size_t i = 53; i < 69; ++i) {
    v.push_back({i, '\n', 9, not_a_line, 32});
  }
  return v;
}

// The reader under test: $NIBROX_TEST_UNDUMP when set (the Windows exe,
// run through $NIBROX_TEST_LAUNCHER), else the one built here; and, unless
// that is another build, the one built with the portable decoder alone.
std::vector<std::vector<std::string>> readers() {
  const char *other = std::getenv("NIBROX_TEST_UNDUMP");
  if (other == nullptr || *other == '\0') {
    return {{NIBROX_UNDUMP_BIN}, {NIBROX_UNDUMP_PORTABLE_BIN}};
  }
  if (const char *launcher = std::getenv("NIBROX_TEST_LAUNCHER")) {
    return {{launcher, other}};
  }
  return {{other}};
}

TEST(FullLines, SpoiledAnywhereIsReadTheSlowWay) {
  const std::string dir = temp_dir();
  const std::string dump = dir + "/d";
  const std::string digits = "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef";
  const std::string full = "    " + digits + "\n";
  const std::string bytes = "0123456789abcdef0123456789abcdef";
  for (const auto &reader : readers()) {
    for (const spoiled &p : places()) {
      std::string line = full;
      line[p.at] = p.byte;
      SCOPED_TRACE(reader.back() + ": byte " + std::to_string(static_cast<unsigned char>(p.byte)) +
                   " at " + std::to_string(p.at) + " of the line");
      write_file(dump, header("f") + "0000" + full + "0010" + line + "0020" + full);
      std::vector<std::string> args(reader.begin() + 1, reader.end());
      args.push_back(dump);
      run_options opt;
      opt.program = reader.front().c_str();
      const run_result r = run(args, opt);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Error:volcado  " + dump + ", línea " + std::to_string(p.line) + ": " +
                           p.says + "\n");
      EXPECT_TRUE(same_text(r.out, bytes.substr(0, p.before)));
    }
  }
}

}  // namespace

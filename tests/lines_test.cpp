// The line formatters against each other and against the plain reference, on
// random bytes and offsets of every width.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/reference.h"
#include "viewer/line.h"

namespace {

std::string lines_with(simd kind, std::uint64_t offset, const std::vector<unsigned char> &groups) {
  const int count = static_cast<int>(groups.size() / 16);
  std::string out(static_cast<std::size_t>(count) * line_room, '\0');
  char *end = format_lines_using(kind, out.data(), offset, groups.data(), count);
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

std::string reference_lines(std::uint64_t offset, const std::vector<unsigned char> &groups) {
  std::string s;
  for (std::size_t i = 0; i < groups.size(); i += 16) {
    s += reference_line(offset + i, groups.data() + i, 16);
  }
  return s;
}

// Offsets of every digit count, including the edges where one more is needed.
std::uint64_t random_offset(std::mt19937_64 &rng) {
  const int bits = static_cast<int>(rng() % 64);
  std::uint64_t o = (rng() >> (63 - bits)) & ~std::uint64_t{15};
  if (rng() % 4 == 0) {
    o = (std::uint64_t{1} << (4 * (rng() % 16))) - 16 * (rng() % 3);  // around a new digit
  }
  return o & ~std::uint64_t{15};
}

// The portable formatter and every vector one this target and processor have.
std::vector<simd> kinds() {
  std::vector<simd> k{simd::none};
  if (best_simd() == simd::avx2) {
    k.push_back(simd::avx);
  }
  if (best_simd() != simd::none) {
    k.push_back(best_simd());
  }
  return k;
}

TEST(Lines, EveryFormatterMatchesTheReference) {
  std::mt19937_64 rng(1234);
  std::vector<unsigned char> groups;
  for (int b = 0; b < 256; ++b) {  // every byte value, in every position
    for (int shift = 0; shift < 16; ++shift) {
      groups.push_back(static_cast<unsigned char>((b + 17 * shift) & 0xff));
    }
  }
  for (const simd kind : kinds()) {
    EXPECT_EQ(lines_with(kind, 0, groups), reference_lines(0, groups));
    for (int round = 0; round < 2000; ++round) {
      std::vector<unsigned char> g(16 * (1 + rng() % 9));
      for (auto &c : g) {
        c = static_cast<unsigned char>(rng());
      }
      const std::uint64_t offset = random_offset(rng);
      ASSERT_EQ(lines_with(kind, offset, g), reference_lines(offset, g))
          << "offset " << offset << " kind " << static_cast<int>(kind);
    }
  }
}

TEST(Lines, VectorFormatterAgreesWithPortableCode) {
  const simd vector = best_simd();
#ifdef __aarch64__
  ASSERT_EQ(vector, simd::neon) << "every arm64 processor has NEON";
#endif
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx") != 0) {
    ASSERT_NE(vector, simd::none) << "this processor has AVX";
  }
#endif
  if (vector == simd::none) {
    GTEST_SKIP() << "no vector formatter for this target and processor";
  }
  std::mt19937_64 rng(99);
  for (const simd kind : kinds()) {
    for (int round = 0; round < 20000 && kind != simd::none; ++round) {
      std::vector<unsigned char> g(16 * (1 + rng() % 64));
      for (auto &c : g) {
        c = static_cast<unsigned char>(rng());
      }
      const std::uint64_t offset = random_offset(rng);
      ASSERT_EQ(lines_with(kind, offset, g), lines_with(simd::none, offset, g))
          << "offset " << offset << " kind " << static_cast<int>(kind);
    }
  }
}

// The repeat check of every instruction set finds the first group equal to
// the one before it wherever it is: in each place of a block of four, past
// the last whole four, alone or with a later one (two places on, in the same
// four), with none. Groups that differ in their first byte only, or their
// last, are no repeat.
TEST(Lines, EveryRepeatCheckFindsTheFirstRepeat) {
  std::mt19937_64 rng(5);
  for (const simd kind : kinds()) {
    for (std::size_t count = 1; count <= 19; ++count) {
      for (std::size_t at = 1; at <= count; ++at) {  // at == count: no repeat
        for (int edge = 0; edge < 6; ++edge) {       // 3 to 5: the same, and a later repeat
          std::vector<unsigned char> g(16 * count);
          for (auto &c : g) {
            c = static_cast<unsigned char>(rng());
          }
          // Neighbours alike but for byte 0, or byte 15 where edge % 3 is 2.
          for (std::size_t i = 1; i < count; ++i) {
            std::copy_n(g.begin() + 16 * (i - 1), 16, g.begin() + 16 * i);
            g[16 * i + (edge % 3 == 2 ? 15 : 0)] ^= static_cast<unsigned char>(1 + rng() % 255);
          }
          if (at < count) {
            std::copy_n(g.begin() + 16 * (at - 1), 16, g.begin() + 16 * at);
            if (edge >= 3 && at + 2 < count) {
              std::copy_n(g.begin() + 16 * (at + 1), 16, g.begin() + 16 * (at + 2));
            }
          }
          ASSERT_EQ(first_repeat_using(kind, g.data(), count), at)
              << "count " << count << " kind " << static_cast<int>(kind) << " edge " << edge;
        }
      }
    }
  }
}

TEST(Lines, ShortLinesOfEveryLength) {
  std::mt19937_64 rng(7);
  for (int l = 1; l <= 16; ++l) {
    for (int round = 0; round < 200; ++round) {
      unsigned char buf[16];
      for (auto &c : buf) {
        c = static_cast<unsigned char>(rng());
      }
      const std::uint64_t offset = random_offset(rng);
      char out[line_room];
      char *end = format_line(out, offset, buf, l);
      ASSERT_EQ(std::string(out, static_cast<std::size_t>(end - out)),
                reference_line(offset, buf, l))
          << "l=" << l;
    }
  }
}

}  // namespace

// Sparse files: the holes are not read, yet the dump is byte for byte the
// dump of the same bytes read one by one, with hole finding and without it;
// a file with a block for each byte is not searched for holes; and when a
// seek of the search fails, reading goes on where it should.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support/compare.h"
#include "support/reference.h"
#include "support/run.h"

namespace {

constexpr std::int64_t mib = std::int64_t{1} << 20;

struct island {
  std::int64_t at;
  std::string bytes;
};

struct sparse_case {
  const char *id;
  std::int64_t size;
  std::vector<island> islands;
};

const std::string line_a(16, 'A');

const sparse_case sparse_cases[] = {
    {"StartsInAHole", mib + 37, {{600000, "hello"}}},
    {"IslandsAtOddOffsets",
     3 * mib,
     {{4099, "odd"}, {70001, random_bytes(5000, 1)}, {2 * mib - 5, "across a page"}}},
    // The second line follows zeros, so it is printed again.
    {"HoleBetweenTwoEqualLines", 2 * mib, {{0, line_a}, {mib, line_a}}},
    {"WrittenZerosInsideData",
     3 * mib,
     {{mib - 3, "edge" + std::string(300000, '\0') + "edge"}, {mib + 400000, "z"}}},
    {"HoleAtTheEndWithAShortLastGroup", 2 * mib + 9, {{0, random_bytes(5000, 2)}}},
    {"OneHole", 3 * mib + 16, {}},
    {"OneHoleWithAShortGroup", 3 * mib + 4, {}},
    // A page of data, then a hole of one group, of one and a part, of two.
    {"HoleOfSixteenAtTheEnd", 4096 + 16, {{0, random_bytes(4096, 3)}}},
    {"HoleOfTwentyAtTheEnd", 4096 + 20, {{0, random_bytes(4096, 3)}}},
    {"HoleOfThirtyTwoAtTheEnd", 4096 + 32, {{0, random_bytes(4096, 3)}}},
};

void PrintTo(const sparse_case &c, std::ostream *os) { *os << c.id; }

// Makes the file and returns the bytes it holds.
std::string make_sparse(const std::string &path, const sparse_case &c) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(ftruncate(fd, c.size), 0);
  std::string bytes(static_cast<std::size_t>(c.size), '\0');
  for (const island &i : c.islands) {
    EXPECT_EQ(pwrite(fd, i.bytes.data(), i.bytes.size(), i.at),
              static_cast<ssize_t>(i.bytes.size()));
    std::copy(i.bytes.begin(), i.bytes.end(), bytes.begin() + i.at);
  }
  close(fd);
  return bytes;
}

// The program with hole finding (the default), and one built without it.
struct program_case {
  const char *suffix;  // of the test's name
  const char *path;    // nullptr: the default program
};

const program_case programs[] = {{"", nullptr}, {"_WithoutHoleFinding", NIBROX_PLAIN_BIN}};

// The program's target, not the address of its path: the value gtest shows
// for a test then reads the same in every build.
void PrintTo(const program_case &p, std::ostream *os) {
  *os << (p.path == nullptr ? "nibrox" : "nibrox_plain");
}

class Sparse : public testing::TestWithParam<std::tuple<sparse_case, program_case>> {};

TEST_P(Sparse, DumpsAsTheSameBytesRead) {
  const auto &[c, program] = GetParam();
  const std::string f = temp_dir() + "/sparse";
  const std::string bytes = make_sparse(f, c);
  run_options o;
  o.program = program.path;
  const run_result r = run({f}, o);
  EXPECT_TRUE(same_text(r.out, header(f) + dump_of(bytes)));
  EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Holes, Sparse, testing::Combine(testing::ValuesIn(sparse_cases), testing::ValuesIn(programs)),
    [](const auto &info) {
      return std::string(std::get<0>(info.param).id) + std::get<1>(info.param).suffix;
    });

// A file with a block for each of its bytes has no hole to find: it is read
// with no search for one. A file with fewer blocks is searched. Seen through
// strace's lseek calls.
struct search_case {
  const char *id;
  std::int64_t size;
  std::vector<island> islands;
  bool searched;
};

void PrintTo(const search_case &c, std::ostream *os) { *os << c.id; }

class HoleSearch : public testing::TestWithParam<search_case> {};

TEST_P(HoleSearch, OnlyWhereTheFileLacksBlocks) {
  if (access("/usr/bin/strace", X_OK) != 0 || std::getenv("NIBROX_TEST_LAUNCHER") != nullptr) {
    GTEST_SKIP() << "strace watches the calls of a Linux build";
  }
  allow_tracing();
  const search_case &c = GetParam();
  const std::string dir = temp_dir();
  const std::string f = dir + "/f";
  const std::string log = dir + "/log";
  const std::string bytes = make_sparse(f, {c.id, c.size, c.islands});
  run_options o;
  o.program = "/usr/bin/strace";
  const run_result r = run({"-qq", "-o", log, "-e", "trace=lseek,_llseek", nibrox_bin(), f}, o);
  EXPECT_TRUE(same_text(r.out, header(f) + dump_of(bytes)));
  EXPECT_EQ(r.status, 0);
  const bool searched = read_file(log).find("SEEK_DATA") != std::string::npos;
  EXPECT_EQ(searched, c.searched) << read_file(log).substr(0, 1000);
}

const search_case search_cases[] = {
    {"AllWritten", 100000, {{0, random_bytes(100000, 4)}}, false},
    {"AllWrittenWithAShortLastBlock", 4096 + 7, {{0, random_bytes(4096 + 7, 5)}}, false},
    // Exactly one 512-byte unit for each 512 bytes: not one block short.
    {"AllWrittenInWholeBlocks", 4096, {{0, random_bytes(4096, 7)}}, false},
    // Half its blocks: more than one for each file system block's worth of
    // bytes, still half short.
    {"HalfAHole", mib, {{mib / 2, random_bytes(mib / 2, 8)}}, true},
    {"AHoleAtTheStart", 2 * mib, {{mib + 5, random_bytes(1000, 6)}}, true},
    {"AHoleAtTheEnd", 2 * mib, {{0, random_bytes(1000, 6)}}, true},
};

INSTANTIATE_TEST_SUITE_P(Holes, HoleSearch, testing::ValuesIn(search_cases),
                         [](const auto &info) { return std::string(info.param.id); });

TEST(Holes, ThirtyTwoGibFileIsDumpedWithoutReadingItsHoles) {
  const std::string dir = temp_dir();
  const std::string f = dir + "/big";
  const std::int64_t size = 32 * 1024 * mib + 5;
  {
    const int fd = open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    ASSERT_EQ(pwrite(fd, "hola", 4, 0), 4);
    ASSERT_EQ(pwrite(fd, "mundo", 5, 20 * 1024 * mib + 3), 5);
    close(fd);
  }
  const std::string log = dir + "/reads";
  const bool traced = access("/usr/bin/strace", X_OK) == 0;
  run_options o;
  o.timeout_ms = 120000;
  std::vector<std::string> args{f};
  if (traced) {
    allow_tracing();
    args.insert(args.begin(), {"-qq", "-o", log, "-P", f, "-e", "trace=read", nibrox_bin()});
    o.program = "/usr/bin/strace";
  }
  const run_result r = run(args, o);
  const std::string zeros = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  ................\n";
  const unsigned char tail[5] = {};  // the short zero group at the end
  EXPECT_EQ(r.out,
            header(f) +
                "0000    68 6f 6c 61 00 00 00 00 00 00 00 00 00 00 00 00  hola............\n" +
                "0010    " + zeros + "*\n" +
                "500000000    00 00 00 6d 75 6e 64 6f 00 00 00 00 00 00 00 00  ...mundo........\n" +
                "500000010    " + zeros + "*\n" + reference_line(std::uint64_t{32} << 30, tail, 5));
  EXPECT_EQ(r.status, 0);
  if (traced) {
    // Reading it all would take half a million reads of 64 KiB.
    const std::string reads = read_file(log);
    EXPECT_LT(std::count(reads.begin(), reads.end(), '\n'), 100) << reads.substr(0, 2000);
  }
}

// Hole finding when a seek fails: whichever of its lseek calls strace fails
// (the SEEK_DATA or SEEK_HOLE that looks for the data, the seek back to
// where reading goes on, the seek past a hole that ends the file), with an
// error other than ENXIO, the file is read on from where it should be, and
// the dump is the dump of the file's bytes.
// A hole, data from inside the second page, a hole, data at an odd offset
// past 1 MiB, and a hole to the end with a short last group. Hole finding
// makes eight lseek calls on it: for each island SEEK_DATA, SEEK_HOLE and
// the seek back to the data, then SEEK_DATA past the last one (ENXIO) and
// the seek to the end.
std::string make_islands(const std::string &path) {
  const std::string first = std::string(20, 'A') + random_bytes(3000, 51);
  const std::string second = random_bytes(70000, 52);
  const off_t size = 3 * mib + 37;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(ftruncate(fd, size), 0);
  EXPECT_EQ(pwrite(fd, first.data(), first.size(), 5000), static_cast<ssize_t>(first.size()));
  EXPECT_EQ(pwrite(fd, second.data(), second.size(), mib + 3), static_cast<ssize_t>(second.size()));
  close(fd);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::copy(first.begin(), first.end(), bytes.begin() + 5000);
  std::copy(second.begin(), second.end(), bytes.begin() + mib + 3);
  return bytes;
}

// True when the file system holding path reports its first hole.
bool has_holes(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY);
  const bool holes = fd >= 0 && lseek(fd, 0, SEEK_DATA) > 0;
  close(fd);
  return holes;
}

// strace's when=: the one lseek call that fails, or from which on all do.
const std::string calls[] = {"1", "2", "3", "4", "5", "6", "7", "8", "1+", "4+", "7+"};
const std::string errors[] = {"EINVAL", "EIO"};

class Seeking : public testing::TestWithParam<std::tuple<std::string, std::string>> {};

TEST_P(Seeking, ReadingGoesOnWhereItShould) {
  if (access("/usr/bin/strace", X_OK) != 0) {
    GTEST_SKIP() << "strace is not installed";
  }
  if (std::getenv("NIBROX_TEST_LAUNCHER") != nullptr) {
    GTEST_SKIP() << "strace injects faults into Linux system calls";
  }
  const auto &[when, error] = GetParam();
  const std::string f = temp_dir() + "/islands";
  const std::string bytes = make_islands(f);
  if (!has_holes(f)) {
    GTEST_SKIP() << "the file system of " << f << " reports no holes, so no seek looks for one";
  }
  allow_tracing();
  run_options o;
  o.program = "/usr/bin/strace";
  o.timeout_ms = 20000;
  // _llseek is how a 32-bit build seeks.
  const run_result r =
      run({"-qq", "-o", "/dev/null", "-P", f, "-e", "trace=lseek,_llseek", "-e",
           "inject=lseek,_llseek:error=" + error + ":when=" + when, nibrox_bin(), f},
          o);
  EXPECT_TRUE(same_text(r.out, header(f) + dump_of(bytes)));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Holes, Seeking,
                         testing::Combine(testing::ValuesIn(calls), testing::ValuesIn(errors)),
                         [](const auto &info) {
                           std::string when = std::get<0>(info.param);
                           if (when.back() == '+') {
                             when = when.substr(0, when.size() - 1) + "On";
                           }
                           return "Call" + when + "Fails" + std::get<1>(info.param);
                         });
}  // namespace

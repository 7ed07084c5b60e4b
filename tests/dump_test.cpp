// The dump of one file, as the user sees it: run the binary on a fixture and
// compare every byte of stdout and the exit status; offsets past 4 GiB too,
// in flat memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/run.h"

namespace {

// Checks the dump format against texts written out by hand, so a layout or folding mistake can't
// hide behind shared formatting code. The table rows build inputs from two 16-byte groups and
// expected texts from their ready-made lines, and one parameterized test runs each row through a
// file. Two plain tests add what the table doesn't cover: the character shown for each byte value,
// and the width of lines of every length. The comparisons put header() in front or cut it off, so
// expected texts start at the first offset.
std::string repeat(const std::string &s, int times) {
  std::string r;
  for (int i = 0; i < times; ++i) {
    r += s;
  }
  return r;
}

// The table below is built from these strings while the program starts, in order of definition, so
// they must stay above it. The two line texts leave out the offset, so one text serves at any
// position.
const std::string A = "ABCDEFGHIJKLMNOP";
const std::string B = "bbbbbbbbbbbbbbbb";
const std::string lineA = "    41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50  ABCDEFGHIJKLMNOP\n";
const std::string lineB = "    62 62 62 62 62 62 62 62 62 62 62 62 62 62 62 62  bbbbbbbbbbbbbbbb\n";
// Padding for a short last line. Each missing byte frees three hex columns and one character
// column, and the four are split evenly around the text. A tail of 5 bytes lacks 11, hence sp(22)
// before and after it.
const std::string sp(int n) { return std::string(n, ' '); }

struct dump_case {
  // Becomes the end of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  const char *id;
  const char *what;
  std::string input;
  std::string expected;
};

// GoogleTest calls this to show a parameter; without it a case would be printed as raw object
// bytes.
void PrintTo(const dump_case &c, std::ostream *os) { *os << c.id; }

// A * stands for the repeats of the line above it, but the final group is printed even when it
// repeats: B and four A's give 0000, 0010, * and 0040. Input with zero bytes needs an explicit
// length, and "\x1a" is split from "C" because the escape would otherwise take in that hex digit.
const dump_case cases[] = {
    {"WorkedExample", "worked example: repeats folded, short tail, non-printables",
     repeat(A, 3) + std::string("\x00\x09\x7e\x7f\xff", 5),
     "0000" + lineA + "*\n" + "0030    00 09 7e 7f ff " + sp(22) + " ..~.." + sp(22) + "\n"},
    {"Empty", "empty file prints no line", "", ""},
    {"Exactly16", "exactly 16 bytes", "0123456789abcdef",
     "0000    30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef\n"},
    {"Seventeen", "17 bytes: one-byte last line", "0123456789abcdefZ",
     "0000    30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef\n"
     "0010    5a " +
         sp(30) + " Z" + sp(30) + "\n"},
    {"ThreeEqualThenDifferent", "three equal groups then a different one", repeat(A, 3) + B,
     "0000" + lineA + "*\n" + "0030" + lineB},
    {"RepeatsAtTheEnd", "equal groups at the end end the dump with *", B + repeat(A, 4),
     "0000" + lineB + "0010" + lineA + "*\n" + "0040" + lineA},
    {"OnlyLastLineCompared", "only the last printed line is compared", A + B + A,
     "0000" + lineA + "0010" + lineB + "0020" + lineA},
    {"SecondRun", "a second run gets its own *", repeat(A, 2) + repeat(B, 3),
     "0000" + lineA + "*\n" + "0020" + lineB + "*\n" + "0040" + lineB},
    {"ShortTailNotFolded", "a short last group equal to the start of the last line is shown",
     A + "ABCDE", "0000" + lineA + "0010    41 42 43 44 45 " + sp(22) + " ABCDE" + sp(22) + "\n"},
    {"CrLfAndCtrlZAsIs", "carriage returns and 0x1a are bytes like any other",
     "A\r\nB\x1a"
     "C",
     "0000    41 0d 0a 42 1a 43 " + sp(20) + " A..B.C" + sp(20) + "\n"},
    {"OffsetsPastFfff", "offsets go past ffff with more digits",
     std::string(65536, '\0') + A + "xyz",
     "0000    00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  ................\n"
     "*\n"
     "10000" +
         lineA + "10010    78 79 7a " + sp(26) + " xyz" + sp(26) + "\n"},
    {"FoldAcrossReadBlocks", "folding holds across the 64 KiB read blocks",
     repeat(A, 8192) + B + repeat(A, 4096),
     "0000" + lineA + "*\n" + "20000" + lineB + "20010" + lineA + "*\n" + "30000" + lineA},
    // A run is measured 4 KiB at a time from its second group (offset 0x20):
    // the different group is the last one of the first stretch.
    {"DifferentGroupEndingAStretch", "a different group at the end of a 4 KiB stretch",
     repeat(A, 257) + B + repeat(A, 300),
     "0000" + lineA + "*\n" + "1010" + lineB + "1020" + lineA + "*\n" + "22d0" + lineA},
};

std::string all_bytes() {
  std::string s;
  // The counter is an int because an unsigned char would wrap to 0 and never reach 256.
  for (int b = 0; b < 256; ++b) {
    s += static_cast<char>(b);
  }
  return s;
}

class Cases : public testing::TestWithParam<dump_case> {};

TEST_P(Cases, MatchesExpectedBytes) {
  const dump_case &c = GetParam();
  const std::string f = temp_dir() + "/data.bin";
  write_file(f, c.input);
  const run_result r = run({f});
  EXPECT_EQ(r.out, header(f) + c.expected) << c.what;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Dump, Cases, testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.id); });

TEST(Dump, EveryByteValueInTheCharacterColumn) {
  const std::string f = temp_dir() + "/bytes.bin";
  write_file(f, all_bytes());
  // Only 20 to 7e appear as themselves. No two groups are equal, so no line is folded.
  const std::string expected =
      "0000    00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f  ................\n"
      "0010    10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f  ................\n"
      "0020    20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f   !\"#$%&'()*+,-./\n"
      "0030    30 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d 3e 3f  0123456789:;<=>?\n"
      "0040    40 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f  @ABCDEFGHIJKLMNO\n"
      "0050    50 51 52 53 54 55 56 57 58 59 5a 5b 5c 5d 5e 5f  PQRSTUVWXYZ[\\]^_\n"
      "0060    60 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f  `abcdefghijklmno\n"
      "0070    70 71 72 73 74 75 76 77 78 79 7a 7b 7c 7d 7e 7f  pqrstuvwxyz{|}~.\n"
      "0080    80 81 82 83 84 85 86 87 88 89 8a 8b 8c 8d 8e 8f  ................\n"
      "0090    90 91 92 93 94 95 96 97 98 99 9a 9b 9c 9d 9e 9f  ................\n"
      "00a0    a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af  ................\n"
      "00b0    b0 b1 b2 b3 b4 b5 b6 b7 b8 b9 ba bb bc bd be bf  ................\n"
      "00c0    c0 c1 c2 c3 c4 c5 c6 c7 c8 c9 ca cb cc cd ce cf  ................\n"
      "00d0    d0 d1 d2 d3 d4 d5 d6 d7 d8 d9 da db dc dd de df  ................\n"
      "00e0    e0 e1 e2 e3 e4 e5 e6 e7 e8 e9 ea eb ec ed ee ef  ................\n"
      "00f0    f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff  ................\n";
  const run_result r = run({f});
  EXPECT_EQ(r.out, header(f) + expected);
  EXPECT_EQ(r.status, 0);
}

// Every line, full or short, is 73 characters before its newline.
TEST(Dump, EveryLineLengthIs73) {
  const std::string dir = temp_dir();
  // Covers each tail length from 1 to 16, alone and after a full line.
  for (int len = 1; len <= 32; ++len) {
    const std::string f = dir + "/len" + std::to_string(len);
    // The bytes are all different, so no * line, which would be one character wide, can appear.
    write_file(f, all_bytes().substr(0, len));
    const run_result r = run({f});
    const std::string dump = r.out.substr(header(f).size());
    std::size_t start = 0;
    int lines = 0;
    // A 0a byte in the data shows as a dot, so each newline found here ends a line.
    for (std::size_t nl = dump.find('\n'); nl != std::string::npos; nl = dump.find('\n', start)) {
      EXPECT_EQ(nl - start, 73u) << "length " << len << " line " << lines;
      start = nl + 1;
      ++lines;
    }
    // Nothing may follow the last newline.
    EXPECT_EQ(start, dump.size());
    // Rounds up to whole groups: 16 bytes give 31 / 16 = 1 line, 17 give 32 / 16 = 2.
    EXPECT_EQ(lines, (len + 15) / 16);
  }
}

// The peak memory of the program's own image, in KiB: the run dumps
// /proc/self/status last, and its character column shows VmHWM. (What wait4
// tells a parent counts the forked copy of the test's own image too.)
long own_peak_kib(const std::string &out) {
  const std::size_t dump = out.find(header("/proc/self/status"));
  if (dump == std::string::npos) {
    return -1;
  }
  std::string text;  // the status file, its controls shown as full stops
  std::size_t start = dump + header("/proc/self/status").size();
  for (std::size_t nl = out.find('\n', start); nl != std::string::npos;
       nl = out.find('\n', start)) {
    text += out.substr(start, nl - start).substr(57);
    start = nl + 1;
  }
  const std::size_t at = text.find("VmHWM:");
  return at == std::string::npos ? -1
                                 : std::atol(text.c_str() + text.find_first_of("0123456789", at));
}

// A file of 5 GiB, mostly holes, in the memory a 2 MiB file of the same shape
// takes: both runs take the same paths (holes, a fold, a line of data), so
// only the size differs, even under an emulator whose own memory grows with
// the code a run executes.
TEST(Dump, OffsetsPastFourGibAreRightInFlatMemory) {
  const std::string dir = temp_dir();
  const auto sparse_file = [&](const std::string &name, std::int64_t data_at, std::int64_t size) {
    const std::string f = dir + "/" + name;
    const int fd = open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, "hola", 4, data_at + 100), 4);
    EXPECT_EQ(ftruncate(fd, size), 0);
    close(fd);
    return f;
  };
  const std::string small = sparse_file("small", std::int64_t{1} << 20, std::int64_t{2} << 20);
  const std::string sparse = sparse_file("sparse", std::int64_t{4} << 30, std::int64_t{5} << 30);
  const run_result base = run({small, "/proc/self/status"});
  ASSERT_EQ(base.status, 0);
  const run_result r = run({sparse, "/proc/self/status"}, run_options{.timeout_ms = 300000});
  const std::string zeros = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  ................\n";
  const std::string dump =
      header(sparse) + "0000    " + zeros + "*\n" +
      "100000060    00 00 00 00 68 6f 6c 61 00 00 00 00 00 00 00 00  ....hola........\n" +
      "100000070    " + zeros + "*\n" + "13ffffff0    " + zeros + header("/proc/self/status");
  EXPECT_EQ(r.out.substr(0, dump.size()), dump);
  EXPECT_EQ(r.status, 0);
  const long small_peak = own_peak_kib(base.out);
  ASSERT_GT(small_peak, 0) << base.out;
  EXPECT_LE(own_peak_kib(r.out), small_peak + 512) << "2 MiB file: " << small_peak << " KiB";
}

}  // namespace

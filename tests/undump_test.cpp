// nibrox-undump as a user runs it: nibrox's dumps of the fixtures turned
// back into their bytes, dumps edited as editors and terminals edit them,
// malformed dumps with the line their message names, and sparse output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "compare.h"
#include "run.h"
#include "undump_hex.h"

namespace {

// The reader the tests run: $NIBROX_TEST_UNDUMP when set (the Windows exe,
// run through $NIBROX_TEST_LAUNCHER), else the one built here.
run_result undump(std::vector<std::string> args, run_options opt = {}) {
  static std::string program;
  const char *env = std::getenv("NIBROX_TEST_UNDUMP");
  program = env != nullptr && *env != '\0' ? env : NIBROX_UNDUMP_BIN;
  if (const char *launcher = std::getenv("NIBROX_TEST_LAUNCHER")) {
    args.insert(args.begin(), program);
    program = launcher;
  }
  opt.program = program.c_str();
  return run(args, opt);
}

// The dump nibrox writes of the named files, kept in a file.
std::string dump_file(const std::string &dir, const std::vector<std::string> &names) {
  const run_result d = run(names);
  const std::string path = dir + "/dump.txt";
  write_file(path, d.out);
  return path;
}

// A dump as nibrox writes it for one file, from its lines after the header.
std::string dump_of(const std::string &name, const std::string &lines) {
  return header(name) + lines;
}

const std::string zeros16 = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  ................";
const std::string digits16 = "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef";

// The fixtures and the fuzz corpus.
std::vector<std::string> fixture_files() {
  std::vector<std::string> files{FIXTURE_DIR "/fixture16.bin"};
  for (const auto &e : std::filesystem::directory_iterator(FIXTURE_DIR "/fuzz/corpus")) {
    files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(Undump, EachFixtureComesBackFromItsDump) {
  const std::string dir = temp_dir();
  for (const auto &f : fixture_files()) {
    SCOPED_TRACE(f);
    const run_result r = undump({dump_file(dir, {f})});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_text(r.out, read_file(f)));
  }
}

// All in one run, with a name that cannot be opened and a read that fails
// among them: the bytes of the others in order, and status 1 naming both.
TEST(Undump, OneRunOfManyFilesGivesTheirBytesInOrder) {
  const std::string dir = temp_dir();
  std::vector<std::string> names = fixture_files();
  names.insert(names.begin() + 3, dir + "/missing");
  names.insert(names.begin() + 5, "/proc/self/mem");
  std::string want;
  for (const auto &f : fixture_files()) {
    want += read_file(f);
  }
  const run_result r = undump({dump_file(dir, names)});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(same_text(r.out, want));
  EXPECT_NE(r.err.find("Error:fopen  " + dir + "/missing: el volcado "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Error:fread  /proc/self/mem: el volcado "), std::string::npos) << r.err;
}

// Dumps as an editor or a terminal leaves them: the bytes each gives, and
// the exit status (1 where the dump itself records an error).
struct edited_case {
  const char *id;
  std::string dump;
  std::string bytes;
  int status;
};

std::string crlf(const std::string &s) {
  std::string out;
  for (char c : s) {
    out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  return out;
}

const edited_case edited_cases[] = {
    {"CharacterColumnIsNotRead",
     dump_of("f", "0000    " + digits16.substr(0, 48) + " xxxxxxxxxx\n"), "0123456789abcdef", 0},
    {"HexDigitChanged", dump_of("f", "0000    31 32 ff\n"), "12\xff", 0},
    {"UpperCaseDigitsAndOffset", dump_of("f", "0000    " + digits16 + "\n0010    4A 4b 4C  JKL\n"),
     "0123456789abcdefJKL", 0},
    {"CrLfLineEnds", crlf(dump_of("f", "0000    " + zeros16 + "\n*\n0030    " + zeros16 + "\n")),
     std::string(64, '\0'), 0},
    {"TrailingBlanksStrippedFromAShortLine", dump_of("f", "0000    41 20 20\n"), "A  ", 0},
    {"FinalNewlineDropped", dump_of("f", "0000    41 42  AB"), "AB", 0},
    {"FinalNewlineAddedAfterAnErrorLine", dump_of("f", "0000    41  A\nError:fread  f\n \n"), "A",
     1},
    {"ErrorLineWithItsSpaceStripped", dump_of("f", "Error:fopen  f\n"), "", 1},
    {"CapturedFromATerminal", "\x1b[H\x1b[2J" + dump_of("f", "0000    41  A\n"), "A", 0},
    {"StarStandsForNoLine", dump_of("f", "0000    " + digits16 + "\n*\n0010    " + digits16 + "\n"),
     "0123456789abcdef0123456789abcdef", 0},
    {"StarRepeatsAShortLineAbove", dump_of("f", "0000    41 42\n*\n0006    43\n"), "ABABABC", 0},
    {"ShortLineInTheMiddle", dump_of("f", "0000    41\n0001    42 43\n"), "ABC", 0},
    {"OffsetWithLeadingZeros", dump_of("f", "00000000    41\n"), "A", 0},
    {"OffsetsPast64KiB", dump_of("f", "0000    " + zeros16 + "\n*\nffff0    41\n"),
     std::string(0xffff0, '\0') + "A", 0},
    {"EmptyFileThenAnother", dump_of("e", "") + dump_of("f", "0000    41\n"), "A", 0},
    // After an error line the next banner follows on the same line.
    {"NameWithALineBreak", dump_of("a\nb", "Error:fopen  a\nb\n ") + dump_of("f", "0000    41\n"),
     "A", 1},
    {"ClearAloneIsARunWithNoFile", "\x1b[H\x1b[2J", "", 0},
};

void PrintTo(const edited_case &c, std::ostream *os) { *os << c.id; }

class Edited : public testing::TestWithParam<edited_case> {};

TEST_P(Edited, GivesTheBytesItShows) {
  const edited_case &c = GetParam();
  const std::string dir = temp_dir();
  write_file(dir + "/d", c.dump);
  const run_result r = undump({dir + "/d"});
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_TRUE(same_text(r.out, c.bytes));
  if (c.status == 0) {
    EXPECT_EQ(r.err, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Dumps, Edited, testing::ValuesIn(edited_cases),
                         [](const auto &info) { return std::string(info.param.id); });

// Dumps not understood: status 1, and a message naming the dump and the
// line, after the bytes of the lines before it.
struct malformed_case {
  const char *id;
  std::string dump;
  int line;
  const char *says;
  std::string bytes_before;
};

const malformed_case malformed_cases[] = {
    {"TextWhereADumpLineShouldBe", dump_of("f", "0000    41\nhola\n"), 8,
     "texto donde debía ir una línea del volcado", "A"},
    {"BadHexDigit", dump_of("f", "0000    41\n0001    4g\n"), 8, "dígito hexadecimal erróneo", "A"},
    {"ThreeDigitsTogether", dump_of("f", "0000    414\n"), 7, "dígito hexadecimal erróneo", ""},
    {"SeventeenBytes", dump_of("f", "0000    " + digits16.substr(0, 48) + "00\n"), 7,
     "más de 16 bytes en la línea", ""},
    {"OffsetOutOfPlace", dump_of("f", "0000    " + digits16 + "\n0020    41\n"), 8,
     "desplazamiento fuera de lugar", "0123456789abcdef"},
    {"FirstOffsetNotZero", dump_of("f", "0010    41\n"), 7, "desplazamiento fuera de lugar", ""},
    {"OffsetNotAWholeRepeatAfterStar", dump_of("f", "0000    " + digits16 + "\n*\n0018    41\n"), 9,
     "desplazamiento fuera de lugar", "0123456789abcdef"},
    {"StarWithNothingAbove", dump_of("f", "*\n0010    41\n"), 7, "«*» sin línea encima", ""},
    {"TwoStars", dump_of("f", "0000    41\n*\n*\n"), 9, "«*» sin línea encima", "A"},
    {"CutShortAfterAStar", dump_of("f", "0000    " + zeros16 + "\n*\n"), 8, "volcado cortado",
     std::string(16, '\0')},
    {"StarThenTheNextBanner", dump_of("f", "0000    41\n*\n") + header("g"), 9, "volcado cortado",
     "A"},
    {"CutShortInTheBanner", header("f").substr(0, 2 * 79), 2, "volcado cortado", ""},
    {"CutShortInAnErrorLine", dump_of("a\nb", "Error:fopen  a\n"), 8, "volcado cortado", ""},
    {"NotABannerAtTheStart", "hola\n", 1, "texto donde debía ir el encabezado de nibrox", ""},
    {"LineNumbersCountTheSameWithCrLf", crlf(dump_of("f", "0000    41\n0001    zz\n")), 8,
     "dígito hexadecimal erróneo", "A"},
    {"NameWithAnEmptyLine", dump_of("a\n\nb", "0000    41\n"), 7,
     "tras la cabecera no sigue un volcado", ""},
    {"NameEndingInALineBreak", dump_of("a\n", "0000    41\n"), 7,
     "tras la cabecera no sigue un volcado", ""},
    {"ErrorLineNamesAnotherFile", dump_of("f", "Error:fopen  g\n "), 7,
     "la línea de error no nombra el archivo de la cabecera", ""},
    {"TextAfterAnErrorLine", dump_of("f", "Error:fopen  f\n hola\n"), 8,
     "texto tras la línea de error", ""},
    {"LineWithoutBytes", dump_of("f", "0000    41\n0001\n"), 8,
     "texto donde debía ir una línea del volcado", "A"},
};

void PrintTo(const malformed_case &c, std::ostream *os) { *os << c.id; }

class Malformed : public testing::TestWithParam<malformed_case> {};

TEST_P(Malformed, StopsNamingTheDumpAndTheLine) {
  const malformed_case &c = GetParam();
  const std::string dir = temp_dir();
  write_file(dir + "/d", c.dump);
  const run_result r = undump({dir + "/d"});
  EXPECT_EQ(r.status, 1);
  const std::string want =
      "Error:volcado  " + dir + "/d, línea " + std::to_string(c.line) + ": " + c.says;
  // The message is the last line of stderr, and the only one of its kind.
  const std::size_t last = r.err.rfind('\n', r.err.size() >= 2 ? r.err.size() - 2 : 0);
  const std::string last_line = last == std::string::npos ? r.err : r.err.substr(last + 1);
  EXPECT_EQ(last_line.substr(0, want.size()), want) << r.err;
  EXPECT_EQ(r.err.find("Error:volcado"), r.err.rfind("Error:volcado")) << r.err;
  EXPECT_TRUE(same_text(r.out, c.bytes_before));
}

INSTANTIATE_TEST_SUITE_P(Dumps, Malformed, testing::ValuesIn(malformed_cases),
                         [](const auto &info) { return std::string(info.param.id); });

// The first dump not understood ends the run: the next one is not read,
// and the line count starts afresh in each dump.
TEST(Undump, MalformedSecondDumpEndsTheRun) {
  const std::string dir = temp_dir();
  write_file(dir + "/1", dump_of("f", "0000    41\n"));
  write_file(dir + "/2", dump_of("f", "0000    42\nhola\n"));
  write_file(dir + "/3", dump_of("f", "0000    43\n"));
  const run_result r = undump({dir + "/1", dir + "/2", dir + "/3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "AB");
  EXPECT_EQ(r.err.find("Error:volcado  " + dir + "/2, línea 8: "), 0U) << r.err;
}

TEST(Undump, MissingDumpIsAnError) {
  const std::string dir = temp_dir();
  write_file(dir + "/1", dump_of("f", "0000    41\n"));
  const run_result r = undump({dir + "/1", dir + "/none", dir + "/1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "A");
  EXPECT_EQ(r.err, "Error:fopen  " + dir + "/none\n");
}

// The processor's vector decoder and the portable one agree on every line,
// laid out right or not: the same bytes, and the same verdict.
TEST(Undump, VectorDecoderAgreesWithPortableCode) {
  if (best_hexpath() == hexpath::portable) {
    GTEST_SKIP() << "no vector decoder on this processor";
  }
  const std::string base = "    " + digits16.substr(0, 48) + " 0123456789abcdef\n";
  const std::string bytes = random_bytes(200000, 7);
  const char probes[] = {'0', '9', 'a', 'f', 'A',  'F',    'g',    'G',    '/',
                         ':', '@', '`', ' ', '\n', '\x80', '\xff', '\x10', 'z'};
  int agreed = 0;
  for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
    std::string line = base;
    // Each line gets random digits, then one probe byte at a random place.
    for (int k = 0; k < 16; ++k) {
      const auto b =
          static_cast<unsigned char>(bytes[(i + static_cast<std::size_t>(k)) % bytes.size()]);
      line[4 + 3 * static_cast<std::size_t>(k)] = "0123456789abcdefABCDEF"[b % 22];
      line[5 + 3 * static_cast<std::size_t>(k)] = "0123456789abcdefABCDEF"[(b / 22) % 22];
    }
    const auto where = static_cast<unsigned char>(bytes[i + 1]) % 70;
    if (bytes[i + 2] & 1) {
      line[where] = probes[static_cast<unsigned char>(bytes[i + 2]) % sizeof probes];
    }
    unsigned char fast[16];
    unsigned char plain[16];
    const bool ok_fast = decode_full_line_using(best_hexpath(), line.data(), fast);
    const bool ok_plain = decode_full_line_using(hexpath::portable, line.data(), plain);
    ASSERT_EQ(ok_fast, ok_plain) << window(line, 0, 70);
    if (ok_plain) {
      ASSERT_EQ(std::string(reinterpret_cast<char *>(fast), 16),
                std::string(reinterpret_cast<char *>(plain), 16))
          << window(line, 0, 70);
      ++agreed;
    }
  }
  EXPECT_GT(agreed, 10000);
}

// A 16 GiB sparse file comes back as a 16 GiB file with its bytes where
// they were and about as few blocks; into a pipe or a file opened for
// appending the zeros are written.
TEST(Undump, SparseFileComesBackSparse) {
  const std::string dir = temp_dir();
  const std::string src = dir + "/sparse";
  const std::int64_t size = std::int64_t{16} << 30;
  const std::int64_t at = (std::int64_t{8} << 30) + 5;
  {
    const int fd = open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "hola", 4, at), 4);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
  }
  const std::string dump = dump_file(dir, {src});
  const std::string back = dir + "/back";
  run_options opt;
  opt.stdout_path = back.c_str();
  const run_result r = undump({dump}, opt);
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat a {};
  struct stat b {};
  ASSERT_EQ(stat(src.c_str(), &a), 0);
  ASSERT_EQ(stat(back.c_str(), &b), 0);
  EXPECT_EQ(b.st_size, size);
  EXPECT_LE(b.st_blocks, a.st_blocks + 64);  // 512-byte units: 32 KiB more at most
  const int fd = open(back.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buf[16] = {};
  ASSERT_EQ(pread(fd, buf, sizeof buf, at - 6), 16);
  EXPECT_EQ(std::string(buf, 16), std::string(6, '\0') + "hola" + std::string(6, '\0'));
  ASSERT_EQ(pread(fd, buf, sizeof buf, size - 16), 16);
  EXPECT_EQ(std::string(buf, 16), std::string(16, '\0'));
  close(fd);
}

TEST(Undump, ZerosAreWrittenIntoAPipeAndAnAppendedFile) {
  const std::string dir = temp_dir();
  const std::string src = dir + "/sparse";
  write_file(src, "");
  ASSERT_EQ(truncate(src.c_str(), 1 << 20), 0);
  const std::string dump = dump_file(dir, {src});
  const run_result piped = undump({dump});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(same_text(piped.out, std::string(1 << 20, '\0')));

  const std::string appended = dir + "/appended";
  write_file(appended, "x");
  run_options opt;
  opt.stdout_path = appended.c_str();
  opt.stdout_append = true;
  const run_result r = undump({dump}, opt);
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(stat(appended.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, (1 << 20) + 1);
  EXPECT_GE(st.st_blocks * 512, 1 << 20);  // written, not left as a hole
  EXPECT_TRUE(same_text(read_file(appended), "x" + std::string(1 << 20, '\0')));
}

}  // namespace

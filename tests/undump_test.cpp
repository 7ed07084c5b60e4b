// nibrox-undump as a user runs it: nibrox's dumps of the fixtures turned
// back into their bytes, dumps edited as editors and terminals edit them,
// malformed dumps with the line their message names, and sparse output;
// its limits at the limit and one past it, and offsets where a digit rolls
// over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/compare.h"
#include "support/pipe_limit.h"
#include "support/reference.h"
#include "support/run.h"
#include "support/tty.h"
#include "undump/hex.h"

namespace {

// The reader the tests run: $NIBROX_TEST_UNDUMP when set (the Windows exe,
// run through $NIBROX_TEST_LAUNCHER), else the one built here.
const char *undump_program() {
  const char *env = std::getenv("NIBROX_TEST_UNDUMP");
  return env != nullptr && *env != '\0' ? env : NIBROX_UNDUMP_BIN;
}

run_result undump(std::vector<std::string> args, run_options opt = {}) {
  static std::string program;
  program = undump_program();
  if (const char *launcher = std::getenv("NIBROX_TEST_LAUNCHER")) {
    args.insert(args.begin(), program);
    program = launcher;
  }
  opt.program = program.c_str();
  return run(args, opt);
}

// A shell script run with args, then the words that run the reader, which
// it calls as "$@" once it has shifted its own arguments away.
run_result undump_in_sh(const std::string &script, std::vector<std::string> args,
                        run_options opt = {}) {
  const char *env = std::getenv("NIBROX_TEST_UNDUMP");
  std::vector<std::string> argv{"-c", script, "sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (const char *launcher = std::getenv("NIBROX_TEST_LAUNCHER")) {
    argv.emplace_back(launcher);
  }
  argv.emplace_back(env != nullptr && *env != '\0' ? env : NIBROX_UNDUMP_BIN);
  opt.program = "/bin/sh";
  return run(argv, opt);
}

bool under_a_launcher() { return std::getenv("NIBROX_TEST_LAUNCHER") != nullptr; }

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

// The first n lines of text.
std::string first_lines(const std::string &text, int n) {
  std::size_t end = 0;
  for (int i = 0; i < n; ++i) {
    end = text.find('\n', end) + 1;
  }
  return text.substr(0, end);
}

const std::string zeros16 = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  ................";
const std::string digits16 = "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef";

// The fixtures and the fuzz corpus, then an empty file: its dump is its
// header alone, which ends the dump in the header's empty line.
std::vector<std::string> fixture_files() {
  static const std::string empty = [] {
    const std::string path = temp_dir() + "/empty";
    write_file(path, "");
    return path;
  }();
  std::vector<std::string> files{FIXTURE_DIR "/fixture16.bin"};
  for (const auto &e : std::filesystem::directory_iterator(FIXTURE_DIR "/fuzz/corpus")) {
    files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  files.push_back(empty);
  return files;
}

// The reader under test, and (unless that is another build) the one built
// with the portable decoder alone, which the targets without a vector
// decoder run.
TEST(Undump, EachFixtureComesBackFromItsDump) {
  const std::string dir = temp_dir();
  const char *other = std::getenv("NIBROX_TEST_UNDUMP");
  const bool portable_too = other == nullptr || *other == '\0';
  for (const bool portable : {false, true}) {
    if (portable && !portable_too) {
      break;
    }
    for (const auto &f : fixture_files()) {
      SCOPED_TRACE(std::string(portable ? "portable decoder: " : "") + f);
      const std::string dump = dump_file(dir, {f});
      run_options opt;
      opt.program = NIBROX_UNDUMP_PORTABLE_BIN;
      opt.timeout_ms = 10000;
      const run_result r = portable ? run({dump}, opt) : undump({dump});
      ASSERT_FALSE(r.timed_out);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(same_text(r.out, read_file(f)));
    }
  }
}

// All in one run, with names that cannot be opened (one of them empty) and
// a read that fails among them, and an empty file last: the bytes of the
// others in order, and status 1 naming each.
TEST(Undump, OneRunOfManyFilesGivesTheirBytesInOrder) {
  const std::string dir = temp_dir();
  std::vector<std::string> names = fixture_files();
  names.insert(names.begin() + 3, dir + "/missing");
  names.insert(names.begin() + 5, "/proc/self/mem");
  names.insert(names.begin() + 7, "");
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
  EXPECT_NE(r.err.find("Error:fopen  : el volcado "), std::string::npos) << r.err;
  // The dump is whole, up to its last file's header.
  EXPECT_EQ(r.err.find("Error:volcado"), std::string::npos) << r.err;
}

// Names holding lines of blanks, a tab, or blanks at their end: nibrox's
// dump of each turns back into its bytes, and its error line names it.
TEST(Undump, NamesWithBlankLinesComeBack) {
  if (under_a_launcher()) {
    GTEST_SKIP() << "Windows names hold no line break";
  }
  const std::string dir = temp_dir();
  for (const std::string name : {"a\n ", "a\n\t", "a\n \nb", "a\n  \n\t\nb ", "a ", " "}) {
    SCOPED_TRACE(window(name, 0, 20));
    const std::string path = dir + "/" + name;
    write_file(path, "bytes of " + name);
    const std::string missing = dir + "/missing " + name;
    const run_result r = undump({dump_file(dir, {path, missing})});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "bytes of " + name);
    EXPECT_EQ(r.err.substr(0, r.err.find(": el volcado ")), "Error:fopen  " + missing) << r.err;
  }
}

// Dumps as an editor or a terminal leaves them, or as a user may write
// them: the bytes each gives, the exit status (1 where the dump itself
// records an error) and stderr, where DUMP stands for the dump's path.
struct edited_case {
  const char *id;
  std::string dump;
  std::string bytes;
  int status;
  std::string err = "";  // "" where the run is clean
  // Into a file, where runs of zeros are holes: for a dump of more bytes
  // than any file holds (bytes is then what the file holds at the end).
  bool into_file = false;
  // Past 2^50, which ext4 takes no file to: skipped on a file system that
  // takes one.
  bool past_file_system_limit = false;
};

std::string with_dump_path(std::string text, const std::string &path) {
  const std::string mark = "DUMP";
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
    text.replace(at, mark.size(), path);
    at += path.size();
  }
  return text;
}

const std::string long_name(5000, 'n');

// What a file that grows too big for the system gives: the reason, then
// the usual failure.
const std::string too_big =
    "Error:fwrite  stdout: archivo demasiado grande para el sistema\nError:fwrite  stdout\n";

// A small dump of two files: a full line and a short one; a full line, a
// "*", and a short end line. Each of its dump lines with the bytes written
// before it (a "*"'s repeats go out with the line after it).
const std::string small_a = "0123456789abcdefghij";
const std::string small_b(40, '\0');
const std::string small_dump = [] {
  const auto d = [](const std::string &b) {
    return reference_dump(reinterpret_cast<const unsigned char *>(b.data()), b.size());
  };
  return header("a") + d(small_a) + header("b") + d(small_b);
}();
struct small_line {
  int number;
  std::string before;
};
const small_line small_lines[] = {
    {7, ""}, {8, small_a.substr(0, 16)}, {15, small_a}, {17, small_a + std::string(16, '\0')}};

std::string crlf(const std::string &s) {
  std::string out;
  for (char c : s) {
    out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  return out;
}

// The dump lines of a dump (those that begin with an offset) edited, the
// rest left as it is: the offset zero-padded to width digits, blanks after
// it in place of the 4, and the offset and the hex column in upper case.
struct line_edit {
  std::size_t width = 0;
  std::size_t blanks = 4;
  bool upper = false;
};

std::string edited(const std::string &dump, const line_edit &e) {
  std::string out;
  std::size_t at = 0;
  while (at < dump.size()) {
    const std::size_t nl = dump.find('\n', at);
    const std::size_t stop = nl == std::string::npos ? dump.size() : nl;
    std::string line = dump.substr(at, stop - at);
    const std::size_t digits = line.find_first_not_of("0123456789abcdef");
    if (digits != 0 && digits != std::string::npos && line.compare(digits, 4, "    ") == 0) {
      std::string off = line.substr(0, digits);
      off.insert(0, e.width > off.size() ? e.width - off.size() : 0, '0');
      line = off + std::string(e.blanks, ' ') + line.substr(digits + 4);
      if (e.upper) {
        for (std::size_t i = 0; i < off.size() + e.blanks + 48 && i < line.size(); ++i) {
          line[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
        }
      }
    }
    out += line + (nl == std::string::npos ? "" : "\n");
    at = stop + 1;
  }
  return out;
}

// nibrox's dump of a file f that holds data.
std::string dump_f(const std::string &data) { return dump_of("f", ::dump_of(data)); }

// Enough full lines for the fast path, and a short one at the end; and
// enough to cross many reads, from 0xfff0 to 0x10000 where the offset
// gains a digit.
const std::string random4k = random_bytes(4096 + 7, 31);
const std::string random70k = random_bytes(70000, 32);

const edited_case edited_cases[] = {
    // Full lines, as editors may leave them.
    {"FullLinesWithCrLf", crlf(dump_f(random4k)), random4k, 0},
    {"FullLinesWithOneBlankAfterTheOffset", edited(dump_f(random4k), {0, 1}), random4k, 0},
    {"FullLinesWithSixBlanksAfterTheOffset", edited(dump_f(random4k), {0, 6}), random4k, 0},
    {"FullLinesWithThirtyBlanksAfterTheOffset", edited(dump_f(random4k), {0, 30}), random4k, 0},
    {"FullLinesInUpperCase", edited(dump_f(random4k), {0, 4, true}), random4k, 0},
    {"FullLinesZeroPaddedTo8", edited(dump_f(random4k), {8}), random4k, 0},
    {"FullLinesZeroPaddedTo16", edited(dump_f(random4k), {16}), random4k, 0},
    {"FullLinesZeroPaddedTo20", edited(dump_f(random4k), {20}), random4k, 0},
    // A full line whose character column is a character longer: the line
    // ends at its newline, wherever that is.
    {"FullLineWithALongerCharacterColumn",
     [] {
       std::string d = dump_f(random4k);
       d.insert(d.find("\n0030    "), "X");
       return d;
     }(),
     random4k, 0},
    {"FullLinesWithEveryEdit", crlf(edited(dump_f(random4k), {8, 6, true})), random4k, 0},
    {"OffsetGainsADigitWithEveryEdit", crlf(edited(dump_f(random70k), {0, 6, true})), random70k, 0},
    // Each line laid out unlike the one before it.
    {"EachLineItsOwnLayout",
     [] {
       std::string d = dump_of("f", "");
       for (std::size_t i = 0; i * 16 < random4k.size(); ++i) {
         const std::string line = line_of(i * 16, random4k.substr(i * 16, 16));
         const std::string one = edited(line, {i % 3 * 4, 1 + i % 5, i % 2 == 1});
         d += i % 7 == 0 ? crlf(one) : one;
       }
       return d;
     }(),
     random4k, 0},
    // A CR inside the character column is one of its characters.
    {"CrInTheCharacterColumn",
     [] {
       std::string d = crlf(dump_f(random4k));
       for (std::size_t at = d.find("0100    "); at < d.size(); at += 2 * 75) {
         d[at + 4 + 4 + 49 + 5] = '\r';
       }
       return d;
     }(),
     random4k, 0},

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
     1,
     "Error:fread  f: el volcado DUMP, línea 8, trae solo los bytes leídos antes del "
     "error\n"},
    {"ErrorLineWithItsSpaceStripped", dump_of("f", "Error:fopen  f\n"), "", 1,
     "Error:fopen  f: el volcado DUMP, línea 7, no trae sus bytes\n"},
    // nibrox "": the header and the error line end in a blank, as written,
    // then with every line's trailing blanks stripped, as editors do.
    {"EmptyName", dump_of("", "Error:fopen  \n "), "", 1,
     "Error:fopen  : el volcado DUMP, línea 7, no trae sus bytes\n"},
    {"EmptyNameWithBlanksStripped",
     first_lines(header(""), 4) + "El archivo visualizado es:\n\nError:fopen\n", "", 1,
     "Error:fopen  : el volcado DUMP, línea 7, no trae sus bytes\n"},
    {"NameLongerThanAPath", dump_of(long_name, "Error:fopen  " + long_name + "\n "), "", 1,
     "Error:fopen  " + long_name + ": el volcado DUMP, línea 7, no trae sus bytes\n"},
    {"CapturedFromATerminal", "\x1b[H\x1b[2J" + dump_of("f", "0000    41  A\n"), "A", 0},
    {"StarStandsForNoLine", dump_of("f", "0000    " + digits16 + "\n*\n0010    " + digits16 + "\n"),
     "0123456789abcdef0123456789abcdef", 0},
    {"StarRepeatsAShortLineAbove", dump_of("f", "0000    41 42\n*\n0006    43\n"), "ABABABC", 0},
    // More repeats than the output buffer holds, of a length it is no multiple of.
    {"LongRunOfAShortLine", dump_of("f", "0000    41 42 43\n*\n493e3    41 42 43\n"),
     [] {
       std::string s;
       for (int i = 0; i < 100002; ++i) {
         s += "ABC";
       }
       return s;
     }(),
     0},
    {"ShortLineInTheMiddle", dump_of("f", "0000    41\n0001    42 43\n"), "ABC", 0},
    {"OffsetWithLeadingZeros", dump_of("f", "00000000    41\n"), "A", 0},
    {"OffsetsPast64KiB", dump_of("f", "0000    " + zeros16 + "\n*\nffff0    41\n"),
     std::string(0xffff0, '\0') + "A", 0},
    {"EmptyFileThenAnother", dump_of("e", "") + dump_of("f", "0000    41\n"), "A", 0},
    // After an error line the next banner follows on the same line.
    {"NameWithALineBreak", dump_of("a\nb", "Error:fopen  a\nb\n ") + dump_of("f", "0000    41\n"),
     "A", 1, "Error:fopen  a\nb: el volcado DUMP, línea 8, no trae sus bytes\n"},
    {"ClearAloneIsARunWithNoFile", "\x1b[H\x1b[2J", "", 0},
    // A name's own blanks are kept: only a truly empty line ends the header.
    {"NameWithALineOfBlanks", dump_of("a\n ", "0000    41  A\n"), "A", 0},
    {"NameWithALineHoldingATab", dump_of("a\n\t", "0000    41  A\n"), "A", 0},
    {"NameWithALineOfBlanksInTheMiddle", dump_of("a\n \nb", "0000    41  A\n"), "A", 0},
    {"NameWithALineOfBlanksInItsErrorLine", dump_of("a\n ", "Error:fopen  a\n \n "), "", 1,
     "Error:fopen  a\n : el volcado DUMP, línea 8, no trae sus bytes\n"},
    {"NameWithALineOfBlanksInCrLf", crlf(dump_of("a\n ", "Error:fopen  a\n \n ")), "", 1,
     "Error:fopen  a\n : el volcado DUMP, línea 8, no trae sus bytes\n"},
    {"NameEndingInABlank", dump_of("a ", "Error:fread  a \n "), "", 1,
     "Error:fread  a : el volcado DUMP, línea 7, trae solo los bytes leídos antes del error\n"},
    {"FinalNewlineDroppedFromAWholeDump", small_dump.substr(0, small_dump.size() - 1),
     small_a + small_b, 0},
    {"OneEmptyLineAtTheEnd", small_dump + "\n", small_a + small_b, 0},
    {"OneEmptyLineAtTheEndOfAnEmptyFile", dump_of("e", "") + "\n", "", 0},
    {"OneEmptyLineAfterAnErrorLine", dump_of("f", "Error:fopen  f\n \n") + "\n", "", 1,
     "Error:fopen  f: el volcado DUMP, línea 7, no trae sus bytes\n"},
    {"ByteOrderMarkAtTheStart", "\xef\xbb\xbf" + small_dump, small_a + small_b, 0},
    {"ByteOrderMarkBeforeTheClear", "\xef\xbb\xbf\x1b[H\x1b[2J" + dump_of("f", "0000    41\n"), "A",
     0},
    {"OffsetZeroPaddedToSeventeenDigits", dump_of("f", "00000000000000000    41\n"), "A", 0},
    {"OffsetsZeroPaddedToTwentyDigitsAndMore",
     dump_of("f", "00000000000000000000    41\n*\n0000000000000000000000000003    41\n"), "AAAA",
     0},
    // 2^64 bytes, the most a dump can hold: taken, but no file can hold them.
    {"LastLineEndsAtTwoToThe64",
     dump_of("f", "0000    " + zeros16 + "\n*\nfffffffffffffff0    " + zeros16 + "\n"), "", 1,
     too_big, true},
    {"StarRepeatsUpToTheLastOffset", dump_of("f", "0000    00\n*\nffffffffffffffff    00\n"), "", 1,
     too_big, true},
    // After 2^64 bytes the offset does not go round to 0 again.
    {"OffsetWrapsRoundPastTwoToThe64",
     dump_of("f",
             "0000    " + zeros16 + "\n*\nfffffffffffffff0    " + zeros16 +
                 "\n0000    41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41  AAAAAAAAAAAAAAAA\n"),
     "", 1, "Error:volcado  DUMP, línea 10: más de 2^64 bytes en el archivo\n" + too_big, true},
    // Full lines in nibrox's own layout are read by a faster path, here up
    // to 2^64 and on with a 17-digit offset.
    {"FullLinesPastTwoToThe64",
     dump_of("f", "0000    " + zeros16 + "\n*\nffffffffffffffe0    " + zeros16 +
                      "\nfffffffffffffff0    " + digits16 + "\n10000000000000000    " + digits16 +
                      "\n"),
     "", 1, "Error:volcado  DUMP, línea 11: más de 2^64 bytes en el archivo\n" + too_big, true},
    // The end of a dump, and what its last lines hold.
    {"OneLineOfABlankAtTheEnd", small_dump + " \n", small_a + small_b, 0},
    {"OneEmptyCrLfLineAtTheEndOfACrLfDump", crlf(small_dump) + "\r\n", small_a + small_b, 0},
    // Bytes 0x20 show as blanks: the character column is there, though
    // stripping the line's trailing blanks would take it away.
    {"FinalNewlineDroppedAfterACharacterColumnOfBlanks",
     [] {
       const std::string d = dump_of("f", ::dump_of(std::string(16, ' ')));
       return d.substr(0, d.size() - 1);
     }(),
     std::string(16, ' '), 0},
    // A CR ends a name's line only in a CR LF dump: in an LF one it is the name's.
    {"NameEndingInACrInAnLfDump", dump_of("gone\r", "Error:fopen  gone\r\n "), "", 1,
     "Error:fopen  gone\r: el volcado DUMP, línea 7, no trae sus bytes\n"},
    // A hole to 2^50, then data: past ext4's largest file, which lseek refuses.
    {"DataPastTheFileSystemsLargestFile",
     dump_of("f",
             "0000    " + zeros16 + "\n*\n3fffffffffff0    " + zeros16 + "\n4000000000000    41\n"),
     "", 1, too_big, true, true},
    // A hole past 2^63 - 1, then more data than the output buffer holds:
    // too big is said once.
    {"DataPastTwoToThe63FillingTheOutputBuffer",
     dump_of("f", "0000    " + zeros16 + "\n*\n8000000000000000    " + digits16 +
                      "\n*\n8000000000050000    " + digits16 + "\n"),
     "", 1, too_big, true},
    // The last rollover: after fffffffffffffff0 comes 2^64, which no offset
    // of 16 digits is, not even 16 zeros (the new digit left out).
    {"SixteenZerosAfterTheLastFullLine",
     dump_of("f", "0000    " + zeros16 + "\n*\nffffffffffffffe0    " + zeros16 +
                      "\nfffffffffffffff0    " + zeros16 + "\n0000000000000000    " + zeros16 +
                      "\n"),
     "", 1, "Error:volcado  DUMP, línea 11: más de 2^64 bytes en el archivo\n" + too_big, true},
    // Each kind of line where it may stand: an Error:fread line where no
    // byte was shown yet, and after the end line of a run; an Error:fopen
    // line in the file after one with lines.
    {"FreadErrorWithNoLineAbove", dump_of("f", "Error:fread  f\n "), "", 1,
     "Error:fread  f: el volcado DUMP, línea 7, trae solo los bytes leídos antes del error\n"},
    {"FreadErrorAfterTheEndLineOfARun",
     dump_of("f", "0000    " + zeros16 + "\n*\n0020    " + zeros16 + "\nError:fread  f\n "),
     std::string(48, '\0'), 1,
     "Error:fread  f: el volcado DUMP, línea 10, trae solo los bytes leídos antes del error\n"},
    {"FopenErrorInTheFileAfterOneWithLines",
     dump_of("a", "0000    41\n") + dump_of("b", "Error:fopen  b\n "), "A", 1,
     "Error:fopen  b: el volcado DUMP, línea 14, no trae sus bytes\n"},
    // A full line in nibrox's own layout after one with an extra blank,
    // which the fast path leaves to the slow one: its offset follows on.
    {"FullLineAfterOneWithAnExtraBlank",
     dump_of("f", "0000     " + digits16 + "\n0010    " + digits16 + "\n"),
     "0123456789abcdef0123456789abcdef", 0},
};

void PrintTo(const edited_case &c, std::ostream *os) { *os << c.id; }

// Whether the file system of path takes a file of size bytes: ext4 refuses
// a seek past its largest file (EINVAL). Leaves path empty.
bool takes_a_file_of(const std::string &path, std::int64_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const bool takes = fd >= 0 && lseek(fd, size, SEEK_SET) == size;
  if (fd >= 0) {
    close(fd);
  }
  return takes;
}

class Edited : public testing::TestWithParam<edited_case> {};

TEST_P(Edited, GivesTheBytesItShows) {
  const edited_case &c = GetParam();
  if (c.into_file && under_a_launcher()) {
    GTEST_SKIP() << "Windows writes every zero: 2^64 of them would never end";
  }
  const std::string dir = temp_dir();
  write_file(dir + "/d", c.dump);
  const std::string out = dir + "/out";
  if (c.past_file_system_limit && takes_a_file_of(out, std::int64_t{1} << 50)) {
    GTEST_SKIP() << "the file system of " << dir << " takes a file of 2^50 bytes";
  }
  run_options opt;
  opt.stdout_path = c.into_file ? out.c_str() : nullptr;
  const run_result r = undump({dir + "/d"}, opt);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_TRUE(same_text(c.into_file ? read_file(out) : r.out, c.bytes));
  EXPECT_EQ(r.err, with_dump_path(c.err, dir + "/d"));
}

INSTANTIATE_TEST_SUITE_P(Undump, Edited, testing::ValuesIn(edited_cases),
                         [](const auto &info) { return std::string(info.param.id); });

// Dumps not understood: status 1, and a message naming the dump and the
// line, after the bytes of the lines before it.
struct malformed_case {
  std::string id;
  std::string dump;
  int line;
  const char *says;
  std::string bytes_before;
  bool whole_message = false;  // says is all the message says, not its start
};

// Every cut of the small dump inside one of its dump lines, before its
// character column: what is left may be a whole shorter line, but a last
// line without its newline must show that column.
std::vector<malformed_case> cuts_inside_lines() {
  std::vector<malformed_case> cuts;
  for (const small_line &l : small_lines) {
    std::size_t start = 0;
    for (int n = 1; n < l.number; ++n) {
      start = small_dump.find('\n', start) + 1;
    }
    // The column starts after the two spaces that end the hex column.
    const std::size_t column = small_dump.find("  ", start + 8) + 2;
    for (std::size_t at = start + 1; at <= column; ++at) {
      cuts.push_back({"CutInLine" + std::to_string(l.number) + "After" + std::to_string(at - start),
                      small_dump.substr(0, at), l.number, "volcado cortado dentro de una línea",
                      l.before});
    }
  }
  return cuts;
}

const malformed_case malformed_cases[] = {
    {"TextWhereADumpLineShouldBe", dump_of("f", "0000    41\nhola\n"), 8,
     "texto donde debía ir una línea del volcado", "A"},
    {"BadHexDigit", dump_of("f", "0000    41\n0001    4g\n"), 8, "dígito hexadecimal erróneo", "A"},
    {"ThreeDigitsTogether", dump_of("f", "0000    414\n"), 7, "dígito hexadecimal erróneo", ""},
    {"SeventeenBytes", dump_of("f", "0000    " + digits16.substr(0, 48) + "00\n"), 7,
     "más de 16 bytes en la línea", ""},
    {"OffsetOutOfPlace", dump_of("f", "0000    " + digits16 + "\n0020    41\n"), 8,
     "desplazamiento fuera de lugar", "0123456789abcdef"},
    // Full lines in nibrox's own layout are read by a faster path.
    {"FullLineOffsetOneOn", dump_of("f", "0000    " + digits16 + "\n0001    " + digits16 + "\n"), 8,
     "desplazamiento fuera de lugar", "0123456789abcdef"},
    {"FirstOffsetNotZero", dump_of("f", "0010    41\n"), 7, "desplazamiento fuera de lugar", ""},
    {"OffsetNotAWholeRepeatAfterStar", dump_of("f", "0000    " + digits16 + "\n*\n0018    41\n"), 9,
     "desplazamiento fuera de lugar", "0123456789abcdef"},
    {"StarWithNothingAbove", dump_of("f", "*\n0010    41\n"), 7, "«*» sin línea encima", "", true},
    {"TwoStars", dump_of("f", "0000    41\n*\n*\n"), 9, "«*» tras otro «*»", "A", true},
    {"CutShortAfterAStar", dump_of("f", "0000    " + zeros16 + "\n*\n"), 8, "volcado cortado",
     std::string(16, '\0')},
    {"StarThenTheNextBanner", dump_of("f", "0000    41\n*\n") + header("g"), 9, "volcado cortado",
     "A"},
    {"CutShortInTheBanner", header("f").substr(0, 2 * 79), 2, "volcado cortado", ""},
    {"CutShortAfterTheHeader", header("f").substr(0, header("f").size() - 1), 5, "volcado cortado",
     ""},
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
    // No file holds more than 2^64 bytes: checked before a "*"'s repeats go out.
    {"LinePastTwoToThe64", dump_of("f", "0000    41\n*\nffffffffffffffff    41 42\n"), 9,
     "más de 2^64 bytes en el archivo", "A", true},
    {"StarRepeatsPastTwoToThe64", dump_of("f", "0000    41\n*\n10000000000000000    41\n"), 9,
     "más de 2^64 bytes en el archivo", "A", true},
    {"SeventeenDigitsAfterTheZeros", dump_of("f", "0000    41\n00010000000000000001    42\n"), 8,
     "más de 2^64 bytes en el archivo", "A", true},
    // An editor's one empty line is taken at the end only.
    {"EmptyLineBeforeTheEnd", dump_of("f", "0000    41\n\n0001    42\n"), 8,
     "texto donde debía ir una línea del volcado", "A"},
    {"TwoEmptyLinesAtTheEnd", dump_of("f", "0000    41\n\n\n"), 8,
     "texto donde debía ir una línea del volcado", "A"},
    {"ByteOrderMarkBeforeTheSecondBanner", dump_of("e", "") + "\xef\xbb\xbf" + header("f"), 7,
     "tras la cabecera no sigue un volcado", ""},
    // A byte order mark is taken on the first line only.
    {"ByteOrderMarkAfterALineOfTheClearAlone", "\x1b[H\x1b[2J\n\xef\xbb\xbf" + small_dump, 2,
     "texto donde debía ir el encabezado de nibrox", ""},
    // Each kind of line where it may not stand. An Error:fopen line only
    // where no byte was shown; no error line between a "*" and its end line.
    {"FopenErrorAfterDumpLines", dump_of("f", "0000    41\nError:fopen  f\n "), 8,
     "línea de error fuera de lugar", "A", true},
    {"FreadErrorRightAfterAStar", dump_of("f", "0000    41\n*\nError:fread  f\n "), 9,
     "volcado cortado: tras «*» falta la última línea repetida", "A", true},
    {"FopenErrorRightAfterAStar", dump_of("f", "0000    41\n*\nError:fopen  f\n "), 9,
     "volcado cortado: tras «*» falta la última línea repetida", "A", true},
    // After an error line, only the next banner on its line, or the end.
    {"StarRightAfterAnErrorLine", dump_of("f", "0000    41\nError:fread  f\n*\n"), 9,
     "texto tras la línea de error", "A", true},
    {"DumpLineAfterAnErrorLine", dump_of("f", "Error:fread  f\n0000    41\n"), 8,
     "texto tras la línea de error", "", true},
    // A "*" first in the body of a file after one with lines.
    {"StarFirstInTheSecondFile", dump_of("a", "0000    41\n") + dump_of("b", "*\n0010    41\n"), 14,
     "«*» sin línea encima", "A", true},
    {"HeaderLineInABody", dump_of("f", "0000    41\nEl archivo visualizado es: g\n\n"), 8,
     "texto donde debía ir una línea del volcado", "A", true},
    {"ErrorLineInPlaceOfTheHeader", first_lines(header("f"), 4) + "Error:fopen  f\n ", 5,
     "texto donde debía ir el nombre del archivo", "", true},
    // Where the header's empty line should be, an error line is more of
    // the name, and so is a banner, which its empty line then ends.
    {"ErrorLineInPlaceOfTheHeadersEmptyLine", first_lines(header("f"), 5) + "Error:fopen  f\n ", 7,
     "volcado cortado", "", true},
    {"BannerInsideAHeader", first_lines(header("f"), 5) + header("g") + "0000    41\n", 10,
     "tras la cabecera no sigue un volcado", ""},
    {"BannerInsideABanner", first_lines(header("f"), 1) + header("f"), 2,
     "texto donde debía ir el encabezado de nibrox", "", true},
    // The screen's clear only at the start: not on the second line, nor
    // before a later banner.
    {"ClearOnTheSecondLine", "\x1b[H\x1b[2J\n\x1b[H\x1b[2J" + dump_of("f", "0000    41\n"), 2,
     "texto donde debía ir el encabezado de nibrox", "", true},
    {"ClearBeforeTheSecondBanner", dump_of("a", "0000    41\n") + "\x1b[H\x1b[2J" + header("b"), 8,
     "texto donde debía ir una línea del volcado", "A", true},
    {"ClearAfterAnErrorLine", dump_of("a", "Error:fopen  a\n ") + "\x1b[H\x1b[2J" + header("b"), 8,
     "texto tras la línea de error", "", true},
    // The next banner only on the line that ends the error line, not on one after it.
    {"BannerOnTheLineAfterAnErrorLinesEnd",
     dump_of("a", "Error:fopen  a\n \n") + header("b") + "0000    41\n", 9,
     "texto tras la línea de error", "", true},
    // A line the slow path reads (here one with an extra blank) sets the
    // offset the fast path expects next: a full line repeating its offset
    // is refused.
    // A line as long as a full one whose hex column holds 15 bytes: the
    // fast path cannot decode it, dump_line takes its 15 bytes. A full line
    // after it repeating its offset is refused.
    {"FullLineRepeatingTheOffsetOfAShortLineOfFullLength",
     dump_of("f", "0000    " + digits16 + "\n0010    " + "41 41 41 41 41 41 41 41 41 41 41 41 41 41 41     " +
                      std::string(16, 'A') + "\n0010    " + digits16 + "\n"),
     9, "desplazamiento fuera de lugar (0010 donde debía ir 001f)",
     "0123456789abcdef" + std::string(15, 'A'), true},
    {"FullLineRepeatingTheOffsetOfALineReadSlowly",
     dump_of("f", "0000     " + digits16 + "\n0000    " + digits16 + "\n"), 8,
     "desplazamiento fuera de lugar (0000 donde debía ir 0010)", "0123456789abcdef", true},
    // Full lines that the fast path must leave to dump_line.
    {"SeventeenBytesInAFullLineWithCrLf",
     crlf(dump_of("f", "0000    " + digits16.substr(0, 48) + "41 " + digits16.substr(48) + "\n")),
     7, "más de 16 bytes en la línea", ""},
    {"FullLineOffsetOfSeventeenDigits",
     dump_of("f", "1" + std::string(16, '0') + "    " + digits16 + "\n"), 7,
     "más de 2^64 bytes en el archivo", "", true},
    // Offsets zero-padded to 20 digits: the field is checked past its first 16 bytes.
    {"FullLineOffsetOutOfPlaceZeroPaddedTo20",
     [] {
       std::string d = edited(dump_f(random4k), {20});
       d[d.find("000000000000000000a0") + 18] = 'b';
       return d;
     }(),
     17, "desplazamiento fuera de lugar", random4k.substr(0, 160)},
    {"FullLineOffsetOutOfPlaceInUpperCase",
     [] {
       std::string d = edited(dump_f(random4k), {8, 4, true});
       d[d.find("000000A0")] = '1';
       return d;
     }(),
     17, "desplazamiento fuera de lugar", random4k.substr(0, 160)},
    {"TabAfterAFullLineOffset",
     [] {
       std::string d = dump_f(random4k);
       d[d.find("0010    ") + 4] = '\t';
       return d;
     }(),
     8, "texto donde debía ir una línea del volcado", random4k.substr(0, 16)},
    // A line longer than the input buffer holds, of what may begin a full line.
    {"LineOfZerosLongerThanTheBuffer", dump_of("f", std::string(600000, '0') + "\n"), 7,
     "línea demasiado larga", ""},
    {"LineOfBlanksLongerThanTheBuffer", dump_of("f", "0000" + std::string(600000, ' ') + "41\n"), 7,
     "línea demasiado larga", ""},
    // A newline among the characters ends the line there.
    {"NewlineInTheCharacterColumn",
     dump_of("f", "0000    " + digits16.substr(0, 48) + " 0123456\n89abcdef\n"), 8,
     "texto donde debía ir una línea del volcado", "0123456789abcdef"},
    // Past 0xfff0 the offset needs a fifth digit: four zeros are no offset.
    {"OffsetOfFourZerosAfterFfff0",
     [] {
       std::string d = dump_f(random70k);
       d.erase(d.find("\n10000    ") + 1, 1);
       return d;
     }(),
     6 + 4097, "desplazamiento fuera de lugar", random70k.substr(0, 65536)},
    // A CR alone ends no line: the next one is in the character column.
    {"CrAloneEndsNoLine",
     [] {
       std::string d = dump_f(random4k);
       d[d.find("\n0010    ")] = '\r';
       return d;
     }(),
     8, "desplazamiento fuera de lugar", random4k.substr(0, 16)},
};

void PrintTo(const malformed_case &c, std::ostream *os) { *os << c.id; }

// The reader refuses the dump: exit 1, one message naming the dump and the
// line, and only the bytes before that line written.
void expect_refused(const malformed_case &c) {
  const std::string dir = temp_dir();
  write_file(dir + "/d", c.dump);
  // The reader under test, and (unless that is another build) the one with
  // the portable decoder.
  const char *other = std::getenv("NIBROX_TEST_UNDUMP");
  for (const bool portable : {false, true}) {
    if (portable && other != nullptr && *other != '\0') {
      break;
    }
    SCOPED_TRACE(portable ? "portable decoder" : "the reader under test");
    run_options opt;
    opt.program = NIBROX_UNDUMP_PORTABLE_BIN;
    const run_result r = portable ? run({dir + "/d"}, opt) : undump({dir + "/d"});
    EXPECT_EQ(r.status, 1);
    const std::string want =
        "Error:volcado  " + dir + "/d, línea " + std::to_string(c.line) + ": " + c.says;
    // The message is the last line of stderr, and the only one of its kind.
    const std::size_t last = r.err.rfind('\n', r.err.size() >= 2 ? r.err.size() - 2 : 0);
    const std::string last_line = last == std::string::npos ? r.err : r.err.substr(last + 1);
    EXPECT_EQ(c.whole_message ? last_line : last_line.substr(0, want.size()),
              c.whole_message ? want + "\n" : want)
        << r.err;
    EXPECT_EQ(r.err.find("Error:volcado"), r.err.rfind("Error:volcado")) << r.err;
    EXPECT_TRUE(same_text(r.out, c.bytes_before));
  }
}

class Malformed : public testing::TestWithParam<malformed_case> {};
TEST_P(Malformed, StopsNamingTheDumpAndTheLine) { expect_refused(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Undump, Malformed, testing::ValuesIn(malformed_cases),
                         [](const auto &info) { return std::string(info.param.id); });

// Every cut of a dump inside one of its lines.
class CutInsideALine : public testing::TestWithParam<malformed_case> {};
TEST_P(CutInsideALine, StopsNamingTheDumpAndTheLine) { expect_refused(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Undump, CutInsideALine, testing::ValuesIn(cuts_inside_lines()),
                         [](const auto &info) { return info.param.id; });

// A byte changed at each place of a full line before its character column,
// to a 'g' or a CR (and in the offset and the blanks to the controls that
// differ from '0' and ' ' in one bit alone): the line is refused with the message dump_line gives,
// in the layout nibrox writes, with CR LF line ends and with every edit,
// by the reader under test and the one with the portable decoder. A byte
// changed in the character column changes nothing.
TEST(Undump, EachByteOfAFullLineIsCheckedInEveryLayout) {
  struct layout {
    const char *id;
    line_edit edit;
    bool crlf;
  };
  const layout layouts[] = {
      {"as written", {}, false}, {"CR LF", {}, true}, {"every edit", {8, 6, true}, true}};
  const std::string data = random_bytes(16 * 40, 41);
  const std::string dir = temp_dir();
  const std::string path = dir + "/d";
  const char *other = std::getenv("NIBROX_TEST_UNDUMP");
  const bool portable_too = other == nullptr || *other == '\0';
  for (const layout &l : layouts) {
    std::string dump = edited(dump_f(data), l.edit);
    dump = l.crlf ? crlf(dump) : dump;
    // The line of offset 0x100, the dump's 23rd.
    std::size_t at = 0;
    for (int n = 0; n < 22; ++n) {
      at = dump.find('\n', at) + 1;
    }
    const std::size_t width = std::max<std::size_t>(l.edit.width, 4);
    const std::size_t lead = width + l.edit.blanks;
    for (std::size_t pos = 0; pos < lead + columns_len; ++pos) {
      for (const char probe : {'g', '\r', '\x10', '\0'}) {
        if (pos >= lead && (probe == '\x10' || probe == '\0')) {
          continue;
        }
        std::string bad = dump;
        bad[at + pos] = probe;
        write_file(path, bad);
        for (const bool portable : {false, true}) {
          if (portable && !portable_too) {
            continue;
          }
          SCOPED_TRACE(std::string(l.id) + ", byte " + std::to_string(pos) + ", " + "made " +
                       std::to_string(probe) + (portable ? ", portable decoder" : ""));
          run_options opt;
          opt.program = NIBROX_UNDUMP_PORTABLE_BIN;
          const run_result r = portable ? run({path}, opt) : undump({path});
          if (pos >= lead + 3 * 16 + 1) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(same_text(r.out, data));
            continue;
          }
          const std::string says = pos <= width ? "texto donde debía ir una línea del volcado"
                                                : "dígito hexadecimal erróneo";
          EXPECT_EQ(r.status, 1);
          EXPECT_EQ(r.err, "Error:volcado  " + path + ", línea 23: " + says + "\n");
          EXPECT_TRUE(same_text(r.out, data.substr(0, 256)));
        }
      }
    }
  }
}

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

// A dump that opens but cannot be read (a folder) is no empty dump.
TEST(Undump, UnreadableDumpIsAnError) {
  const std::string dir = temp_dir();
  write_file(dir + "/1", dump_of("f", "0000    41\n"));
  const run_result r = undump({dir + "/1", dir, dir + "/1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "A");
  EXPECT_EQ(r.err, "Error:fread  " + dir + "\n");
}

// Each vector decoder this processor runs and the portable one agree on
// every line, laid out right or not: the same bytes, and the same verdict.
TEST(Undump, VectorDecodersAgreeWithPortableCode) {
  const std::string base = digits16.substr(0, 48) + " 0123456789abcdef";
  ASSERT_EQ(base.size(), columns_len);
  const std::string bytes = random_bytes(200000, 7);
  const char probes[] = {'0', '9', 'a', 'f', 'A',  'F',    'g',    'G',    '/',
                         ':', '@', '`', ' ', '\n', '\x80', '\xff', '\x10', 'z'};
  int paths = 0;
  for (const hexpath kind : {hexpath::ssse3, hexpath::avx2, hexpath::neon}) {
    const line_decoder fast_decoder = decoder_of(kind);
    if (fast_decoder == nullptr) {
      continue;
    }
    ++paths;
    SCOPED_TRACE(static_cast<int>(kind));
    int agreed = 0;
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
      std::string line = base;
      // Each line gets random digits, then one probe byte at a random place.
      for (int k = 0; k < 16; ++k) {
        const auto b =
            static_cast<unsigned char>(bytes[(i + static_cast<std::size_t>(k)) % bytes.size()]);
        line[3 * static_cast<std::size_t>(k)] = "0123456789abcdefABCDEF"[b % 22];
        line[1 + 3 * static_cast<std::size_t>(k)] = "0123456789abcdefABCDEF"[(b / 22) % 22];
      }
      const auto where = static_cast<unsigned char>(bytes[i + 1]) % columns_len;
      // The low bit says whether, the others which: every probe is used.
      const auto pick = static_cast<unsigned char>(bytes[i + 2]);
      if (pick & 1) {
        line[where] = probes[(pick >> 1) % sizeof probes];
      }
      unsigned char fast[16];
      unsigned char plain[16];
      const bool ok_fast = fast_decoder(line.data(), fast);
      const bool ok_plain = decoder_of(hexpath::portable)(line.data(), plain);
      ASSERT_EQ(ok_fast, ok_plain) << window(line, 0, columns_len);
      if (ok_plain) {
        ASSERT_EQ(std::string(reinterpret_cast<char *>(fast), 16),
                  std::string(reinterpret_cast<char *>(plain), 16))
            << window(line, 0, columns_len);
        ++agreed;
      }
    }
    EXPECT_GT(agreed, 10000);
  }
  if (paths == 0) {
    GTEST_SKIP() << "no vector decoder on this processor";
  }
  EXPECT_EQ(decoder_of(best_hexpath()), best_decoder());
}

// How a dump is read: from a pipe, which is asked to grow as nibrox asks
// its input pipe, or that refuses to; or named, a file.
enum class dump_input { raised_pipe, refused_pipe, file };

struct read_case {
  const char *id;
  dump_input input;
};

void PrintTo(const read_case &c, std::ostream *os) { *os << c.id; }

class InputReads : public testing::TestWithParam<read_case> {};

// What strace saw of the dump's descriptor: the F_SETPIPE_SZ call (which
// fcntl call of the process it was, what it asked, what it returned) and
// the size each read asked for, and how many found the end.
struct read_log {
  int call = 0;
  long asked = -1;
  long granted = -1;
  std::vector<std::size_t> reads;
  int ends = 0;
};

// The dump's descriptor is 0, or the one its open returned. (Read with
// sscanf: std::regex brings GCC's false alarms to the sanitizer build.)
read_log read_strace_log(const std::string &path, const std::string &dump) {
  read_log log;
  int calls = 0;
  int fd = 0;
  std::ifstream lines(path);
  for (std::string line; std::getline(lines, line);) {
    int on = -1;
    long asked = 0;
    long got = 0;
    std::size_t n = 0;
    const std::size_t quote = line.find('"');
    if (line.rfind("open", 0) == 0 && quote != std::string::npos &&
        line.compare(quote + 1, dump.size() + 1, dump + '"') == 0) {
      fd = std::stoi(line.substr(line.rfind('=') + 1));
    } else if (line.rfind("fcntl", 0) == 0) {
      ++calls;
      if (std::sscanf(line.c_str(), "%*[^(](%d, F_SETPIPE_SZ, %ld) = %ld", &on, &asked, &got) ==
              3 &&
          on == fd) {
        log.call = calls;
        log.asked = asked;
        log.granted = got;
      }
    } else if (std::sscanf(line.c_str(), "read(%d, %*[^,], %zu)", &on, &n) == 2 && on == fd) {
      log.reads.push_back(n);
      log.ends += line.ends_with("= 0") ? 1 : 0;
    }
  }
  return log;
}

// A pipe is asked to hold 256 KiB (or the most the system allows) and read
// in pieces of what it then holds, 64 KiB where the request is refused; a
// file is read in pieces of 64 KiB, which keeps the input buffer's pages
// few. Every read asks for a whole piece, the end is read once, and the
// bytes are the same.
TEST_P(InputReads, ComeInPiecesOfWhatTheInputHolds) {
  const read_case &c = GetParam();
  if (const std::string why = cannot_trace(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::string dir = temp_dir();
  // About 2.8 MB of dump; its last line short, and shorter than a full one
  // (its trailing blanks stripped, as an editor may).
  const std::string bytes = random_bytes(600005, 5);
  write_file(dir + "/f", bytes);
  const std::string dump = dump_file(dir, {dir + "/f"});
  std::string text = read_file(dump);
  text.erase(text.find_last_not_of(" \n") + 1);
  write_file(dump, text + "\n");
  const bool piped = c.input != dump_input::file;
  const auto traced = [&](const std::string &inject) {
    std::string script = std::string(piped ? R"(cat "$in" | )" : "") +
                         R"(strace -qq -s 0 -e trace=/^fcntl,read,/^open -o "$out" )" + inject +
                         R"( "$@")" + (piped ? "" : R"( "$in")");
    run_options o;
    o.program = "/bin/sh";
    const run_result r = run(
        {"-c", "out=$1 in=$2; shift 2; " + script, "sh", dir + "/log", dump, NIBROX_UNDUMP_BIN}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(same_text(r.out, bytes));
    return read_strace_log(dir + "/log", dump);
  };
  read_log log;
  const std::size_t limit = with_steady_pipe_limit([&] { log = traced(""); });
  std::size_t piece = 65536;
  if (c.input == dump_input::file) {
    EXPECT_EQ(log.asked, -1) << "a file is asked to grow";
  } else {
    // What it asks, whatever the pipe held before.
    ASSERT_EQ(log.asked, static_cast<long>(raised_pipe_size(limit, 0)))
        << "the pipe is not asked to grow";
    piece = static_cast<std::size_t>(log.granted);
    if (c.input == dump_input::refused_pipe) {
      log = traced("-e inject=/^fcntl:error=EPERM:when=" + std::to_string(log.call));
      EXPECT_EQ(log.granted, -1) << "the request was not refused";
      piece = 65536;
    }
  }
  ASSERT_GE(log.reads.size(), 3U);
  for (std::size_t i = 0; i < log.reads.size(); ++i) {
    EXPECT_EQ(log.reads[i], piece) << "read " << i;
  }
  // Read once, the end is never asked for again: at a terminal that read
  // would wait for another end of input.
  EXPECT_EQ(log.ends, 1);
}

const read_case read_cases[] = {
    {"FromARaisedPipe", dump_input::raised_pipe},
    {"FromAPipeThatMayNotGrow", dump_input::refused_pipe},
    {"FromAFile", dump_input::file},
};

INSTANTIATE_TEST_SUITE_P(Undump, InputReads, testing::ValuesIn(read_cases),
                         [](const auto &info) { return std::string(info.param.id); });

// Into a full device, an endless dump (of /dev/urandom, through a pipe)
// ends at the first write that fails: what is read then goes nowhere.
TEST(Undump, FullDeviceEndsAnEndlessDump) {
  if (std::getenv("NIBROX_TEST_LAUNCHER") != nullptr) {
    GTEST_SKIP() << "the Windows build has no /dev/full";
  }
  run_options o;
  o.program = "/bin/sh";
  o.timeout_ms = 30000;
  const run_result r = run(
      {"-c", R"("$0" /dev/urandom 2>/dev/null | "$1" >/dev/full)", nibrox_bin(), NIBROX_UNDUMP_BIN},
      o);
  EXPECT_FALSE(r.timed_out) << "still reading";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error:fwrite  stdout\n");
}

// A 16 GiB sparse file comes back as a 16 GiB file with its bytes where
// they were and about as few blocks.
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

// Where standard output goes: a pipe, a file appended to (>>), a file
// written over in place (1<>, which keeps what lies past the new bytes) or
// a full disk. Holes are left only where a skipped byte reads as zero.
enum class sink_kind { pipe, append, in_place, full_device, size_limit };

struct sink_case {
  const char *id;
  std::string bytes;  // the file dumped and turned back
  sink_kind sink;
  std::string before;  // what the output file holds first
  int status;
  std::string err;
  bool zeros_written;  // the output file takes blocks for all its bytes
};

const std::string data_around_zeros = std::string(16, 'A') + std::string(8192, '\0') + "B";

const sink_case sink_cases[] = {
    {"ZerosIntoAPipe", std::string(1 << 20, '\0'), sink_kind::pipe, "", 0, "", false},
    {"LongRunIntoAPipe", std::string(1 << 20, 'A'), sink_kind::pipe, "", 0, "", false},
    {"ZerosAppendedToAFile", std::string(1 << 20, '\0'), sink_kind::append, "x", 0, "", true},
    {"AppendedToAnEmptyFile", data_around_zeros, sink_kind::append, "", 0, "", false},
    {"OverAnExistingFile", data_around_zeros, sink_kind::in_place, std::string(20000, 'Y'), 0, "",
     false},
    {"IntoAFullDevice", data_around_zeros, sink_kind::full_device, "", 1, "Error:fwrite  stdout\n",
     false},
    // Under a limit on the size of files (ulimit -f) of 4 KiB, met by a write
    // and by the size set for a hole at the end.
    {"PastALimitOnFileSize", random_bytes(100000, 5), sink_kind::size_limit, "", 1, too_big, false},
    {"HolePastALimitOnFileSize", "A" + std::string(1 << 20, '\0'), sink_kind::size_limit, "", 1,
     too_big, false},
};

constexpr long file_size_limit = 4096;

void PrintTo(const sink_case &c, std::ostream *os) { *os << c.id; }

class UndumpSinks : public testing::TestWithParam<sink_case> {};

TEST_P(UndumpSinks, GetTheBytes) {
  const sink_case &c = GetParam();
  if (c.sink == sink_kind::size_limit && under_a_launcher()) {
    GTEST_SKIP() << "a Linux limit met by Linux system calls";
  }
  const std::string dir = temp_dir();
  write_file(dir + "/src", c.bytes);
  const std::string dump = dump_file(dir, {dir + "/src"});
  const std::string path = c.sink == sink_kind::full_device ? "/dev/full" : dir + "/out";
  std::string want = c.bytes;
  if (c.sink == sink_kind::append) {
    want = c.before + c.bytes;
  } else if (c.sink == sink_kind::in_place && c.before.size() > c.bytes.size()) {
    want += c.before.substr(c.bytes.size());
  } else if (c.sink == sink_kind::size_limit) {
    want = c.bytes.substr(0, file_size_limit);  // what the limit lets in
  }
  run_options opt;
  if (c.sink != sink_kind::pipe) {
    if (c.sink != sink_kind::full_device) {
      write_file(path, c.before);
    }
    opt.stdout_path = path.c_str();
    opt.stdout_append = c.sink == sink_kind::append;
    opt.stdout_in_place = c.sink == sink_kind::in_place;
  }
  // SIGXFSZ ignored, so that what passes the limit fails with EFBIG.
  opt.file_size_limit = c.sink == sink_kind::size_limit ? file_size_limit : 0;
  const run_result r =
      c.sink == sink_kind::size_limit
          ? undump_in_sh("trap '' XFSZ; d=$1; shift; exec \"$@\" \"$d\"", {dump}, opt)
          : undump({dump}, opt);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.err);
  if (c.sink == sink_kind::pipe) {
    EXPECT_TRUE(same_text(r.out, want));
  } else if (c.sink != sink_kind::full_device) {
    EXPECT_TRUE(same_text(read_file(path), want));
    if (c.zeros_written) {
      struct stat st {};
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_GE(st.st_blocks * 512, static_cast<long>(want.size()));  // no hole left
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Undump, UndumpSinks, testing::ValuesIn(sink_cases),
                         [](const auto &info) { return std::string(info.param.id); });

// A file ending in a hole, written where standard output is shared: what
// comes next, from another run or another program, goes after its end.
TEST(Undump, AfterAHoleAtTheEndTheNextBytesFollowIt) {
  const std::string dir = temp_dir();
  const std::string a = random_bytes(100, 9) + std::string(10000, '\0');
  write_file(dir + "/a", a);
  write_file(dir + "/b", "NEXT");
  write_file(dir + "/a.dump", run({dir + "/a"}).out);
  write_file(dir + "/b.dump", run({dir + "/b"}).out);
  const run_result two =
      undump_in_sh(R"(out=$1 a=$2 b=$3; shift 3; { "$@" "$a"; "$@" "$b"; } >"$out")",
                   {dir + "/ab", dir + "/a.dump", dir + "/b.dump"});
  EXPECT_EQ(two.status, 0) << two.err;
  EXPECT_TRUE(same_text(read_file(dir + "/ab"), a + "NEXT"));
  const run_result then =
      undump_in_sh(R"(out=$1 a=$2; shift 2; { "$@" "$a"; printf TRAILER; } >"$out")",
                   {dir + "/t", dir + "/a.dump"});
  EXPECT_EQ(then.status, 0) << then.err;
  EXPECT_TRUE(same_text(read_file(dir + "/t"), a + "TRAILER"));
}

// Fragments: inputs of dump lines alone, each line written at its own offset
// in the file standard output writes, nothing between touched. Where each
// run writes: a file written over in place (1<>), a new file (>), a pipe, a
// terminal, a file appended to (>>), a device whose position moves
// (/dev/null).
enum class fragment_sink { in_place, new_file, pipe, terminal, append, device };

// Bytes of a file at an offset: what a far part of a large file holds.
struct at_offset {
  std::uint64_t offset;
  std::string bytes;
};

struct fragment_case {
  const char *id;
  std::vector<std::string> inputs;  // read in one run, in this order
  fragment_sink sink;
  std::string before;  // what the file holds first
  std::string after;   // what it holds from its start after the run (a pipe: what came out)
  int status;
  std::string err;  // DUMP1, DUMP2... stand for the inputs' paths
  // A sparse file: before, then a hole up to this size (0: no hole).
  std::uint64_t size = 0;
  std::vector<at_offset> far = {};  // more of what the file holds after the run
  // The most 4 KiB blocks the run may add to the file (-1: not counted):
  // one for each block a line falls in, and none between.
  int new_blocks = -1;
};

const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyz!?";
const std::uint64_t gib16 = std::uint64_t{16} << 30;

// Where a fragment cannot be placed: the run stops at its first line.
const std::string not_placed =
    "Error:volcado  DUMP1, línea 1: un fragmento solo se puede colocar en un archivo (la "
    "salida estándar es una tubería, un terminal, un dispositivo o un archivo abierto para "
    "añadir)\n";
const std::string one_kind = "(una ejecución lee solo volcados completos o solo fragmentos)\n";

const fragment_case fragment_cases[] = {
    // A line as nibrox prints it, edited, and one written by hand.
    {"InPlaceOnlyTheLinesBytesChange",
     {"0010    " + digits16 + "\n0024    90 90\n"},
     fragment_sink::in_place,
     letters,
     letters.substr(0, 16) + "0123456789abcdef" + letters.substr(32, 4) + "\x90\x90" +
         letters.substr(38),
     0,
     ""},
    {"IntoANewFileHolesBetween",
     {"0010    41 42\n2000    43\n"},
     fragment_sink::new_file,
     "",
     std::string(16, '\0') + "AB" + std::string(0x2000 - 18, '\0') + "C",
     0,
     "",
     0,
     {},
     2},
    {"IntoAPipeNothingIsWritten", {"0010    41\n"}, fragment_sink::pipe, "", "", 1, not_placed},
    {"IntoATerminalNothingIsWritten",
     {"0010    41\n"},
     fragment_sink::terminal,
     "",
     "",
     1,
     not_placed},
    {"AppendedToAFileNothingIsWritten",
     {"0000    41\n"},
     fragment_sink::append,
     letters,
     letters,
     1,
     not_placed},
    {"LineGoingBackIsNotWritten",
     {"0020    41\n0010    42\n"},
     fragment_sink::in_place,
     letters,
     letters.substr(0, 32) + "A" + letters.substr(33),
     1,
     "Error:volcado  DUMP1, línea 2: desplazamiento fuera de lugar (0010 donde debía ir 0021 o "
     "uno mayor)\n"},
    {"LineOverlappingTheOneAboveIsNotWritten",
     {"0010    41 42 43 44\n0013    45\n"},
     fragment_sink::in_place,
     letters,
     letters.substr(0, 16) + "ABCD" + letters.substr(20),
     1,
     "Error:volcado  DUMP1, línea 2: desplazamiento fuera de lugar (0013 donde debía ir 0014 o "
     "uno mayor)\n"},
    {"StarRepeatsTheLineAboveUpToTheNextLine",
     {"0004    2d 2b\n*\n000c    2d 2b\n"},
     fragment_sink::in_place,
     letters,
     letters.substr(0, 4) + "-+-+-+-+-+" + letters.substr(14),
     0,
     ""},
    {"StarNotAWholeRepeatIsNotWritten",
     {"0004    2d 2b\n*\n000b    2d\n"},
     fragment_sink::in_place,
     letters,
     letters.substr(0, 4) + "-+" + letters.substr(6),
     1,
     "Error:volcado  DUMP1, línea 3: desplazamiento fuera de lugar (000b donde debía ir 0006 más "
     "un múltiplo de 2)\n"},
    {"StarAtTheEndIsACut",
     {"0004    2d\n*\n"},
     fragment_sink::in_place,
     letters,
     letters.substr(0, 4) + "-" + letters.substr(5),
     1,
     "Error:volcado  DUMP1, línea 2: volcado cortado: tras «*» falta la última línea repetida\n"},
    // Zeros are written, not left as holes: they replace what the file held,
    // here over a whole 4 KiB block.
    {"ZerosReplaceWhatTheFileHeld",
     {"0ff0    " + zeros16 + "\n*\n2000    00 00\n"},
     fragment_sink::in_place,
     std::string(0x2100, 'x'),
     std::string(0xff0, 'x') + std::string(0x1012, '\0') + std::string(0xfe, 'x'),
     0,
     ""},
    {"LinePastTheEndGrowsTheFile",
     {"003e    41 42 43 44\n"},
     fragment_sink::in_place,
     letters,
     letters.substr(0, 62) + "ABCD",
     0,
     ""},
    {"LineBeyondTheEndLeavesAHole",
     {"0050    41\n"},
     fragment_sink::in_place,
     letters,
     letters + std::string(16, '\0') + "A",
     0,
     ""},
    // Each line takes the block it falls in, and the file keeps its size.
    {"LinesInTheHoleOfASparseFile",
     {"1000    41\n200000000    42 43\n3ffffff00    " + digits16 + "\n"},
     fragment_sink::in_place,
     "data",
     "data",
     0,
     "",
     gib16,
     {{0xff8, std::string(8, '\0') + "A" + std::string(7, '\0')},
      {0x1fffffff8, std::string(8, '\0') + "BC" + std::string(6, '\0')},
      {0x3fffffef8, std::string(8, '\0') + "0123456789abcdef" + std::string(8, '\0')}},
     3},
    {"TwoLinesInOneBlockOfASparseFile",
     {"300000010    41\n300000ff0    42\n"},
     fragment_sink::in_place,
     "",
     "",
     0,
     "",
     gib16,
     {{0x300000000,
       std::string(16, '\0') + "A" + std::string(0xfdf, '\0') + "B" + std::string(15, '\0')}},
     1},
    // Two lines in one block of data: the bytes between them are not touched.
    {"TwoLinesInOneBlockLeaveTheBytesBetween",
     {"0001    30\n003e    31\n"},
     fragment_sink::in_place,
     letters,
     letters.substr(0, 1) + "0" + letters.substr(2, 60) + "1" + letters.substr(63),
     0,
     ""},
    {"HandWrittenLinesAsEditorsLeaveThem",
     {"\xef\xbb\xbf"
      "0000 2a  \r\n0002    2A 2b  \r\n0010    2C"},
     fragment_sink::in_place,
     letters,
     "*B*+" + letters.substr(4, 12) + "," + letters.substr(17),
     0,
     ""},
    {"FirstLineNotUnderstoodNothingIsWritten",
     {"0010    4g\n"},
     fragment_sink::in_place,
     letters,
     letters,
     1,
     "Error:volcado  DUMP1, línea 1: dígito hexadecimal erróneo\n"},
    {"FirstLineWithoutBytes",
     {"0010\n0020    41\n"},
     fragment_sink::in_place,
     letters,
     letters,
     1,
     "Error:volcado  DUMP1, línea 1: texto donde debía ir una línea del volcado\n"},
    {"BannerInAFragment",
     {"0000    41\n" + header("f") + "0000    42\n"},
     fragment_sink::in_place,
     letters,
     "A" + letters.substr(1),
     1,
     "Error:volcado  DUMP1, línea 2: texto donde debía ir una línea del volcado\n"},
    {"ErrorLineInAFragment",
     {"0000    41\nError:fopen  f\n "},
     fragment_sink::in_place,
     letters,
     "A" + letters.substr(1),
     1,
     "Error:volcado  DUMP1, línea 2: texto donde debía ir una línea del volcado\n"},
    {"PastTheLargestFileAnySystemTakes",
     {"0000    41\n8000000000000000    42\n"},
     fragment_sink::in_place,
     letters,
     "A" + letters.substr(1),
     1,
     too_big},
    // Applied in order: a later one may write over an earlier one's bytes.
    {"SeveralFragmentsInOneRun",
     {"0000    41 41 41\n0010    41\n", "0001    42\n"},
     fragment_sink::in_place,
     letters,
     "ABA" + letters.substr(3, 13) + "A" + letters.substr(17),
     0,
     ""},
    {"FragmentAfterAWholeDump",
     {dump_of("f", "0000    41 42\n"), "0000    43\n"},
     fragment_sink::new_file,
     "",
     "AB",
     1,
     "Error:volcado  DUMP2, línea 1: un fragmento tras un volcado completo " + one_kind},
    {"WholeDumpAfterAFragment",
     {"0001    43\n", dump_of("f", "0000    41 42\n")},
     fragment_sink::in_place,
     letters,
     "AC" + letters.substr(2),
     1,
     "Error:volcado  DUMP2, línea 1: un volcado completo tras un fragmento " + one_kind},

    // A first offset in upper case marks a fragment as one in lower case does.
    {"FirstOffsetInUpperCase",
     {"A0    41 42\n"},
     fragment_sink::new_file,
     "",
     std::string(0xa0, '\0') + "AB",
     0,
     ""},
    // A later fragment's line at 0 goes to 0, not where the one before ended.
    {"LaterFragmentStartingAtZero",
     {"20    41 42\n", "0    43 44\n"},
     fragment_sink::new_file,
     "",
     "CD" + std::string(0x1e, '\0') + "AB",
     0,
     ""},
    // A device takes no fragment, even one whose position can be moved.
    {"IntoADeviceNothingIsWritten", {"0010    41\n"}, fragment_sink::device, "", "", 1, not_placed},
    // Into a new file a later fragment's zeros are written over the earlier
    // one's bytes, not skipped as a hole.
    {"LaterZerosOverEarlierBytesInANewFile",
     {"0000    ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff  ................\n*\n2000    01\n",
      "0000    " + zeros16 + "\n*\n1ff0    " + zeros16 + "\n"},
     fragment_sink::new_file,
     "",
     std::string(0x2000, '\0') + "\x01",
     0,
     ""},
};

void PrintTo(const fragment_case &c, std::ostream *os) { *os << c.id; }

std::string read_at(const std::string &path, std::uint64_t offset, std::size_t n) {
  const int fd = open(path.c_str(), O_RDONLY);
  std::string s(n, '\0');
  const ssize_t got = pread(fd, s.data(), n, static_cast<off_t>(offset));
  close(fd);
  s.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return s;
}

class Fragments : public testing::TestWithParam<fragment_case> {};

TEST_P(Fragments, GoAtTheirOffsets) {
  const fragment_case &c = GetParam();
  if (c.sink == fragment_sink::terminal && under_a_launcher()) {
    GTEST_SKIP() << "a pty is not a console";
  }
  if (c.sink == fragment_sink::append && under_a_launcher()) {
    GTEST_SKIP() << "Linux's O_APPEND is not seen by Windows, where cmd's >> moves to the end";
  }
  const std::string dir = temp_dir();
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i < c.inputs.size(); ++i) {
    inputs.push_back(dir + "/d" + std::to_string(i + 1));
    write_file(inputs.back(), c.inputs[i]);
  }
  const std::string out = dir + "/out";
  write_file(out, c.before);
  if (c.size != 0) {
    ASSERT_EQ(truncate(out.c_str(), static_cast<off_t>(c.size)), 0);
  }
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  const blkcnt_t blocks_before = st.st_blocks;
  run_result r;
  if (c.sink == fragment_sink::terminal) {
    inputs.insert(inputs.begin(), undump_program());
    std::vector<char *> argv;
    for (std::string &a : inputs) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const tty_run t = run_argv_on_tty(argv, nullptr, true);
    r.err = t.screen;  // stderr is the terminal too
    r.status = t.status;
  } else {
    run_options opt;
    opt.stdout_path = c.sink == fragment_sink::pipe     ? nullptr
                      : c.sink == fragment_sink::device ? "/dev/null"
                                                        : out.c_str();
    opt.stdout_append = c.sink == fragment_sink::append;
    opt.stdout_in_place = c.sink == fragment_sink::in_place;
    r = undump(inputs, opt);
  }
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, with_dump_path(c.err, dir + "/d"));
  if (c.sink == fragment_sink::pipe) {
    EXPECT_TRUE(same_text(r.out, c.after));
  }
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  const bool piped = c.sink == fragment_sink::pipe || c.sink == fragment_sink::terminal ||
                     c.sink == fragment_sink::device;
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size),
            piped ? c.before.size() : std::max<std::uint64_t>(c.size, c.after.size()));
  EXPECT_TRUE(same_text(read_at(out, 0, piped ? c.before.size() : c.after.size()),
                        piped ? c.before : c.after));
  for (const at_offset &f : c.far) {
    SCOPED_TRACE(f.offset);
    EXPECT_TRUE(same_text(read_at(out, f.offset, f.bytes.size()), f.bytes));
  }
  if (c.new_blocks >= 0) {
    EXPECT_LE(st.st_blocks - blocks_before, blkcnt_t{c.new_blocks} * 8) << "512-byte units";
  }
}

INSTANTIATE_TEST_SUITE_P(Undump, Fragments, testing::ValuesIn(fragment_cases),
                         [](const auto &info) { return std::string(info.param.id); });

// ---- Limits, at the limit and one past it ----
// The longest line the reader takes: its buffer of 512 KiB (in_cap in
// src/undump/parse.cpp) holds the line and its newline. The longest name:
// 128 KiB, all its lines and the line breaks between them.
constexpr std::size_t reader_buffer = std::size_t{512} * 1024;
constexpr std::size_t longest_name = std::size_t{128} * 1024;

// A dump line of offset 0 with the byte 0x41, len bytes long without its
// newline: its offset zero-padded to make it so.
std::string line_of_length(std::size_t len) {
  const std::string tail = "    41  A";
  return std::string(len - tail.size(), '0') + tail;
}

struct limit_case {
  const char *id;
  std::string dump;
  std::string bytes;  // what the pipe or the file gets
  int status;
  std::string err;  // DUMP stands for the dump's path
  // The bytes are more than any file holds: read into a file alone, where
  // they are holes (bytes is then what the file holds at the end).
  bool huge = false;
};

const std::string name_at_limit(longest_name, 'n');
const std::string name_past_limit(longest_name + 1, 'n');
// Two lines, the line break between them counted.
const std::string two_lines_at_limit = "a\n" + std::string(longest_name - 2, 'n');
const std::string two_lines_past_limit = "a\n" + std::string(longest_name - 1, 'n');

std::string refused(int line, const std::string &says) {
  return "Error:volcado  DUMP, línea " + std::to_string(line) + ": " + says + "\n";
}

const limit_case limit_cases[] = {
    {"LongestLine", dump_of("f", line_of_length(reader_buffer - 1) + "\n"), "A", 0, ""},
    {"LineOneByteTooLong", dump_of("f", line_of_length(reader_buffer) + "\n"), "", 1,
     refused(7, "línea demasiado larga")},
    {"LongestLastLineWithoutItsNewline", dump_of("f", line_of_length(reader_buffer - 1)), "A", 0,
     ""},
    {"LastLineWithoutItsNewlineOneByteTooLong", dump_of("f", line_of_length(reader_buffer)), "", 1,
     refused(7, "línea demasiado larga")},
    {"LongestName", dump_of(name_at_limit, "Error:fopen  " + name_at_limit + "\n "), "", 1,
     "Error:fopen  " + name_at_limit + ": el volcado DUMP, línea 7, no trae sus bytes\n"},
    {"NameOneByteTooLong", dump_of(name_past_limit, "Error:fopen  " + name_past_limit + "\n "), "",
     1, refused(5, "nombre de archivo demasiado largo")},
    {"LongestNameOfTwoLines",
     dump_of(two_lines_at_limit, "Error:fopen  " + two_lines_at_limit + "\n "), "", 1,
     "Error:fopen  " + two_lines_at_limit + ": el volcado DUMP, línea 8, no trae sus bytes\n"},
    {"NameOfTwoLinesOneByteTooLong",
     dump_of(two_lines_past_limit, "Error:fopen  " + two_lines_past_limit + "\n "), "", 1,
     refused(6, "nombre de archivo demasiado largo")},
    // 16 digits after leading zeros; a "*" of a 7-byte line up to 2^64
    // (7, as 2^60 and 2^64 are not alike modulo 7: the count's high bits
    // tell), and not a whole number of its repeats there.
    {"SixteenDigitsAfterFourZeros", dump_of("f", "0000    00\n*\n0000ffffffffffffffff    00\n"), "",
     1, too_big, true},
    {"StarOfASevenByteLineUpToTwoToThe64",
     dump_of("f",
             "0000    00 00 00 00 00 00 00\n*\nfffffffffffffff7    00 00 00 00 00 00 00 00 00\n"),
     "", 1, too_big, true},
    {"StarOfASevenByteLineOneBytePastTwoToThe64",
     dump_of(
         "f",
         "0000    00 00 00 00 00 00 00\n*\nfffffffffffffff7    00 00 00 00 00 00 00 00 00 00\n"),
     std::string(7, '\0'), 1, refused(9, "más de 2^64 bytes en el archivo")},
    {"StarOfASevenByteLineNotAWholeRepeatNearTwoToThe64",
     dump_of("f",
             "0000    00 00 00 00 00 00 00\n*\nfffffffffffffff8    00 00 00 00 00 00 00 00 00\n"),
     std::string(7, '\0'), 1,
     refused(9,
             "desplazamiento fuera de lugar (fffffffffffffff8 donde debía ir 0007 más un múltiplo "
             "de 7)")},
    // One byte past 2^64, refused before the zeros of the "*" go out.
    {"LastOffsetOneBytePastTwoToThe64", dump_of("f", "0000    00\n*\nffffffffffffffff    00 00\n"),
     std::string(1, '\0'), 1, refused(9, "más de 2^64 bytes en el archivo")},
    {"SeventeenDigitsAfterAStar", dump_of("f", "0000    00\n*\n10000000000000000    00\n"),
     std::string(1, '\0'), 1, refused(9, "más de 2^64 bytes en el archivo")},
};

void PrintTo(const limit_case &c, std::ostream *os) { *os << c.id; }

class Limits : public testing::TestWithParam<limit_case> {};

// Into a pipe, into a file, where zeros are holes, and into /dev/null.
enum class limit_sink { pipe, file, null };

TEST_P(Limits, HoldInEverySink) {
  const limit_case &c = GetParam();
  if (c.huge && under_a_launcher()) {
    GTEST_SKIP() << "Windows writes every zero: 2^64 of them would never end";
  }
  const std::string dir = temp_dir();
  write_file(dir + "/d", c.dump);
  const std::string file = dir + "/out";
  for (const limit_sink sink : {limit_sink::pipe, limit_sink::file, limit_sink::null}) {
    if (c.huge && sink != limit_sink::file) {
      continue;
    }
    SCOPED_TRACE(sink == limit_sink::pipe ? "pipe" : sink == limit_sink::file ? "file" : "null");
    run_options opt;
    opt.stdout_path = sink == limit_sink::file   ? file.c_str()
                      : sink == limit_sink::null ? "/dev/null"
                                                 : nullptr;
    opt.timeout_ms = 10000;
    const run_result r = undump({dir + "/d"}, opt);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, with_dump_path(c.err, dir + "/d"));
    if (sink != limit_sink::null) {
      EXPECT_TRUE(same_text(sink == limit_sink::pipe ? r.out : read_file(file), c.bytes));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Undump, Limits, testing::ValuesIn(limit_cases),
                         [](const auto &info) { return std::string(info.param.id); });

// ---- Offsets where a digit rolls over ----
// A reader may keep the next line's offset as text and step it on line by
// line: a carry from one digit to the next can go wrong only where a digit
// wraps from f to 0. At each such place (16^n, where a new digit appears
// from 0x10000 on, and into a 9 and a 1), full lines read across it come
// back, and a line right after it whose offset is what a wrong carry makes
// of it is refused.
const std::uint64_t rollovers[] = {
    0x100,           0x1000,           0x10000,           0x100000,           0x1000000,
    0x10000000,      0x100000000,      0x1000000000,      0x10000000000,      0x100000000000,
    0x1000000000000, 0x10000000000000, 0x100000000000000, 0x1000000000000000, 0xa00,
    0x2000};

// v in hex, at least width digits.
std::string hex_text(std::uint64_t v, int width = 4) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llx", width, static_cast<unsigned long long>(v));
  return text;
}

// "At" and the offset in upper-case hex, without "0x" (which would read
// as an address in the list of tests).
std::string rollover_name(std::uint64_t r) {
  std::string name = "At" + hex_text(r, 1);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c; });
  return name;
}

// Zeros up to r - 16, most of them in a "*", then the full line at r - 16:
// read right before the rollover, it leaves the next offset at r. Its last
// line is line 10.
std::string zeros_up_to(std::uint64_t r) {
  const std::string z(16, '\0');
  return header("f") + line_of(0, z) + "*\n" + line_of(r - 32, z) + line_of(r - 16, z);
}

// Whether this folder's file system takes a file of size bytes, which
// ext4 (16 TiB at most) does not for the highest rollovers.
bool file_system_takes(const std::string &dir, std::uint64_t size) {
  const std::string probe = dir + "/probe";
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const bool ok = fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) == 0;
  if (fd >= 0) {
    close(fd);
  }
  unlink(probe.c_str());
  return ok;
}

// The dump read into a file, where its zeros are holes: the run, and the
// file's size and last bytes (up to 4096).
struct into_file_run {
  run_result r;
  std::uint64_t size = 0;
  std::string tail;
};

into_file_run undump_into_file(const std::string &dir, const std::string &dump) {
  write_file(dir + "/d", dump);
  const std::string out = dir + "/out";
  run_options opt;
  opt.stdout_path = out.c_str();
  into_file_run got;
  got.r = undump({dir + "/d"}, opt);
  struct stat st {};
  if (stat(out.c_str(), &st) == 0) {
    got.size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t n = std::min<std::uint64_t>(got.size, 4096);
    got.tail.resize(n);
    const int fd = open(out.c_str(), O_RDONLY);
    if (fd < 0 || pread(fd, got.tail.data(), n, static_cast<off_t>(got.size - n)) !=
                      static_cast<ssize_t>(n)) {
      got.tail = "(unreadable)";
    }
    if (fd >= 0) {
      close(fd);
    }
  }
  return got;
}

void skip_beyond_windows_zeros(std::uint64_t r) {
  if (r > (1U << 20) && under_a_launcher()) {
    GTEST_SKIP() << "Windows writes every zero";
  }
}

class Rollover : public testing::TestWithParam<std::uint64_t> {};

// Full lines at r - 16 and r, then a short line at r + 16.
TEST_P(Rollover, FullLinesAcrossItComeBack) {
  const std::uint64_t r = GetParam();
  skip_beyond_windows_zeros(r);
  if (IsSkipped()) {
    return;
  }
  const std::string dir = temp_dir();
  const std::string z(16, '\0');
  const into_file_run got =
      undump_into_file(dir, zeros_up_to(r) + line_of(r, z) + line_of(r + 16, "ABC"));
  if (!file_system_takes(dir, r + 19)) {
    // Every line was judged before the first write, which failed.
    EXPECT_EQ(got.r.status, 1);
    EXPECT_EQ(got.r.err, too_big);
    return;
  }
  EXPECT_EQ(got.r.status, 0);
  EXPECT_EQ(got.r.err, "");
  EXPECT_EQ(got.size, r + 19);
  EXPECT_TRUE(same_text(got.tail, std::string(got.tail.size() - 3, '\0') + "ABC"));
}

// What a carry gone wrong may write for r, where k is the highest digit
// that changes from r - 16: its run of f digits zeroed from the low end up
// to any one of them, and the carry then lost, or a new digit 1 put before
// as if the digits had run out; carried twice, into the next digit as well
// or there instead; and where a new digit appears, the old width kept.
std::vector<std::string> wrong_offsets(std::uint64_t r) {
  const std::uint64_t before = r - 16;
  const std::string text = hex_text(before);
  const std::size_t len = text.size();
  std::size_t k = 15;
  while (((before ^ r) >> (4 * k)) == 0) {
    --k;
  }
  const std::uint64_t w = std::uint64_t{1} << (4 * k);
  std::vector<std::string> v;
  const auto add = [&](const std::string &t) {
    if (t != hex_text(r) && std::find(v.begin(), v.end(), t) == v.end()) {
      v.push_back(t);
    }
  };
  for (std::size_t zeroed = 1; zeroed <= k; ++zeroed) {
    std::string t = text;
    for (std::size_t i = 0; i < zeroed; ++i) {
      t[len - 1 - i] = '0';
    }
    add(t);
    add("1" + t);
  }
  add(hex_text(r + w, static_cast<int>(len)));
  if (k < 15) {
    add(hex_text(r + 16 * w, static_cast<int>(len)));
    add(hex_text(r - w + 16 * w, static_cast<int>(len)));
  }
  if (r == w && hex_text(r).size() > len) {
    add(hex_text(r / 16, static_cast<int>(len)));
  }
  return v;
}

TEST_P(Rollover, WrongOffsetAfterItIsRefused) {
  const std::uint64_t r = GetParam();
  skip_beyond_windows_zeros(r);
  if (IsSkipped()) {
    return;
  }
  const std::string dir = temp_dir();
  // The zeros before it are all a hole: the size set at the end may be too big.
  const bool fits = file_system_takes(dir, r);
  const std::string z(16, '\0');
  for (const std::string &text : wrong_offsets(r)) {
    SCOPED_TRACE(text + " where " + hex_text(r) + " should be");
    const into_file_run got =
        undump_into_file(dir, zeros_up_to(r) + text + line_of(0, z).substr(4));
    const std::uint64_t x = std::stoull(text, nullptr, 16);
    EXPECT_EQ(got.r.status, 1);
    EXPECT_EQ(got.r.err, "Error:volcado  " + dir + "/d, línea 11: desplazamiento fuera de lugar (" +
                             hex_text(x) + " donde debía ir " + hex_text(r) + ")\n" +
                             (fits ? "" : too_big));
    if (fits) {
      EXPECT_EQ(got.size, r);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Undump, Rollover, testing::ValuesIn(rollovers),
                         [](const auto &info) { return rollover_name(info.param); });

}  // namespace

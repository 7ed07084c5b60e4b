// What nibrox-undump does at its edges, as a user sees it: it refuses a
// dump that is its own standard output before writing a byte; with stdout
// closed, it and nibrox read the file that takes stdout's descriptor as any
// input; the names in its messages cannot drive the terminal stderr is on
// while into a file or a pipe they stay exact. (nibrox's names on a
// terminal are checked by Terminal.NamesCannotDriveTheTerminal, the SSSE3
// decoder's choice by Processors/UndumpDispatch.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/compare.h"
#include "support/run.h"
#include "support/tty.h"

namespace {

// nibrox-undump as the tests run it: $NIBROX_TEST_UNDUMP when set (another
// build), after $NIBROX_TEST_LAUNCHER when that is set, else the one built
// here. The words that run it.
std::vector<std::string> undump_command() {
  std::vector<std::string> words;
  if (const char *launcher = std::getenv("NIBROX_TEST_LAUNCHER")) {
    words.emplace_back(launcher);
  }
  const char *env = std::getenv("NIBROX_TEST_UNDUMP");
  words.emplace_back(env != nullptr && *env != '\0' ? env : NIBROX_UNDUMP_BIN);
  return words;
}

run_result undump(const std::vector<std::string> &args) {
  std::vector<std::string> words = undump_command();
  static std::string program;
  program = words.front();
  words.erase(words.begin());
  words.insert(words.end(), args.begin(), args.end());
  run_options opt;
  opt.program = program.c_str();
  return run(words, opt);
}

// Runs bash's words in dir, where "$@" runs nibrox-undump, so that the
// shell makes the redirections (and process substitutions) as it does for
// a user.
run_result undump_in_shell(const std::string &dir, const std::string &words) {
  std::vector<std::string> args{"-c", "cd \"$1\" && shift && " + words, "bash", dir};
  for (const std::string &w : undump_command()) {
    args.push_back(w);
  }
  run_options opt;
  opt.program = "/bin/bash";
  return run(args, opt);
}

// A dump nibrox wrote of a 16-byte file.
const std::string fixture_bytes = "0123456789abcdef";
const std::string fixture_dump =
    header("f") + "0000    30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef\n";

// Where the dump d is standard output too, and a control row where it is
// not. In each the folder holds d and e, dumps of the same file, and h, a
// hard link of d.
struct own_case {
  const char *id;
  std::string words;  // the shell's, after "$@"
  std::string err;    // stderr, exactly
  int status;
  bool d_kept;         // d keeps its bytes (else the shell emptied it)
  const char *output;  // the file stdout went to, when it is not d
};

const own_case own_cases[] = {
    {"AppendedTo", "d >> d", "Error:fopen  d\n", 1, true, nullptr},
    {"OpenedInPlace", "d 1<> d", "Error:fopen  d\n", 1, true, nullptr},
    {"StdinAppendedTo", "< d >> d", "Error:fopen  stdin\n", 1, true, nullptr},
    {"HardLinkAppendedTo", "h >> d", "Error:fopen  h\n", 1, true, nullptr},
    // The dump read first is written out before d: nothing may be, as it
    // would land in d.
    {"SecondDumpAppendedTo", "e d >> d", "Error:fopen  d\n", 1, true, nullptr},
    // A pipe named first, whose open could wait, is passed over: d after it
    // is looked at all the same.
    {"AppendedToAfterAPipe", "<(cat e) d >> d", "Error:fopen  d\n", 1, true, nullptr},
    // The shell has emptied d: an empty dump, but still the run's own output.
    {"Truncated", "d > d", "Error:fopen  d\n", 1, false, nullptr},
    {"AnotherFile", "d > out", "", 0, true, "out"},
};

void PrintTo(const own_case &c, std::ostream *os) { *os << c.id; }

class OwnOutput : public testing::TestWithParam<own_case> {};

TEST_P(OwnOutput, IsRefusedBeforeAnythingIsWritten) {
  const own_case &c = GetParam();
  const std::string dir = temp_dir();
  write_file(dir + "/d", fixture_dump);
  write_file(dir + "/e", fixture_dump);
  std::filesystem::create_hard_link(dir + "/d", dir + "/h");
  const run_result r = undump_in_shell(dir, "exec \"$@\" " + c.words);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.err);
  EXPECT_TRUE(same_text(read_file(dir + "/d"), c.d_kept ? fixture_dump : ""));
  if (c.output != nullptr) {
    EXPECT_TRUE(same_text(read_file(dir + "/" + c.output), fixture_bytes));
  }
}

INSTANTIATE_TEST_SUITE_P(Edge, OwnOutput, testing::ValuesIn(own_cases),
                         [](const auto &info) { return std::string(info.param.id); });

// With stdout closed, the first file a program opens takes stdout's own
// descriptor: it is read as any input, not taken for the file stdout writes
// to. The run ends as a closed stdout ends it, failing only where there was
// something to write; what the program tries to write, watched by strace
// where it is installed and the program native, is what an open stdout
// gets. The file named is "in".
struct closed_case {
  const char *id;
  bool undump;          // nibrox-undump, else nibrox
  std::string input;    // the bytes of in
  std::string written;  // what an open stdout would get
  std::string err;      // stderr, exactly
  int status;
};

const std::string line16 =
    "0000    30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef\n";

const closed_case closed_cases[] = {
    {"UndumpOfAnEmptyDump", true, "", "", "", 0},
    {"UndumpOfAnEmptyFilesDump", true, header("e") + header("e"), "", "", 0},
    {"UndumpOfADump", true, fixture_dump, fixture_bytes, "Error:fwrite  stdout\n", 1},
    {"Nibrox", false, fixture_bytes, header("in") + line16, "Error:fwrite  stdout\n", 1},
};

void PrintTo(const closed_case &c, std::ostream *os) { *os << c.id; }

// The bytes of the writes to descriptor 1 in a log of strace -xx.
std::string written_to_stdout(const std::string &log) {
  std::string bytes;
  const std::string call = "write(1, \"";
  for (std::size_t at = log.find(call); at != std::string::npos; at = log.find(call, at)) {
    for (at += call.size(); log.compare(at, 2, "\\x") == 0; at += 4) {
      bytes.push_back(static_cast<char>(std::stoi(log.substr(at + 2, 2), nullptr, 16)));
    }
  }
  return bytes;
}

class ClosedStdout : public testing::TestWithParam<closed_case> {};

TEST_P(ClosedStdout, FirstInputIsReadAsAnyOther) {
  const closed_case &c = GetParam();
  const std::string dir = temp_dir();
  write_file(dir + "/in", c.input);
  std::vector<std::string> words = undump_command();
  if (!c.undump) {
    words.clear();
    for (const char *w : nibrox_argv({})) {
      if (w != nullptr) {
        words.emplace_back(w);
      }
    }
  }
  const std::string log = dir + "/log";
  const bool traced = access("/usr/bin/strace", X_OK) == 0 && words.size() == 1 &&
                      read_file(words.front()).rfind("\177ELF", 0) == 0;
  if (traced) {
    allow_tracing();
    words.insert(words.begin(), {"/usr/bin/strace", "-qq", "-o", log, "-e", "trace=write", "-e",
                                 "signal=none", "-xx", "-s", "1000000"});
  }
  // Without a preloaded library (faketime, say): one that opens a file as
  // it starts would take descriptor 1, and the program would write into it.
  std::vector<std::string> args{"-c", "cd \"$1\" && shift && unset LD_PRELOAD && exec \"$@\" >&-",
                                "sh", dir};
  args.insert(args.end(), words.begin(), words.end());
  args.emplace_back("in");
  run_options opt;
  opt.program = "/bin/sh";
  const run_result r = run(args, opt);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  if (traced) {
    EXPECT_TRUE(same_text(written_to_stdout(read_file(log)), c.written));
  }
}

INSTANTIATE_TEST_SUITE_P(Edge, ClosedStdout, testing::ValuesIn(closed_cases),
                         [](const auto &info) { return std::string(info.param.id); });

// A name with every kind of control character, and letters in UTF-8 that
// are none: as given, and as a terminal must show it.
const std::string hostile =
    "x\x1b]0;PWNED\x07\x1b[2J\x7f"
    "c1\xc2\x9b"
    "31m raw\x9b"
    "31m\ttab a\xc3\xb1o";
const std::string hostile_shown = "x?]0;PWNED??[2J?c1?31m raw?31m?tab a\xc3\xb1o";

// A message that names a file. NAME stands for the path of the hostile
// name in the test's folder (which is also the dump run on), as it is
// written there: as given, or as shown.
struct name_case {
  const char *id;
  const char *made;  // what the hostile path is: "missing", "folder", or a dump's text
  std::string err;
  std::string name = hostile;  // the hostile name, and as a terminal shows it
  std::string shown = hostile_shown;
};

const name_case name_cases[] = {
    {"MissingDump", "missing", "Error:fopen  NAME\n"},
    {"UnreadableDump", "folder", "Error:fread  NAME\n"},
    {"MalformedDump", "hola\n",
     "Error:volcado  NAME, línea 1: texto donde debía ir el encabezado de nibrox\n"},
    {"OffsetOutOfPlace", "OFFSET",
     "Error:volcado  NAME, línea 7: desplazamiento fuera de lugar (0010 donde debía ir 0000)\n"},
    // The dump names the file it could not open, and is named in turn.
    {"FileErrorInTheDump", "ERROR",
     "Error:fopen  NAME: el volcado NAME, línea 7, no trae sus bytes\n"},
    // Control bytes in the third or fourth place of a UTF-8 sequence break
    // it: the lead byte stays, the rest shows as "?".
    {"MissingDumpWithCutSequences", "missing", "Error:fopen  NAME\n",
     "a\xe2\x82\x1b[31mb \xf0\x9f\x1b\x98 \xf0\x9f\x98\x07", "a\xe2??[31mb \xf0??? \xf0???"},
};

void PrintTo(const name_case &c, std::ostream *os) { *os << c.id; }

std::string with_name(std::string text, const std::string &name) {
  for (std::size_t at = text.find("NAME"); at != std::string::npos;
       at = text.find("NAME", at + name.size())) {
    text.replace(at, 4, name);
  }
  return text;
}

// Makes the hostile path in dir as the case asks, and returns it.
std::string make_hostile(const std::string &dir, const name_case &c) {
  const std::string path = dir + "/" + c.name;
  const std::string made = c.made;
  if (made == "folder") {
    std::filesystem::create_directory(path);
  } else if (made == "OFFSET") {
    write_file(path, header("f") + "0010    41\n");
  } else if (made == "ERROR") {
    write_file(path, header(path) + "Error:fopen  " + path + "\n ");
  } else if (made != "missing") {
    write_file(path, made);
  }
  return path;
}

// Runs nibrox-undump with args on a new pseudo-terminal as its controlling
// terminal, without a CR added before LF: stdout and stderr on the terminal,
// or each to the file named instead. What the terminal received.
tty_run undump_on_tty(const std::vector<std::string> &args, const char *out_path,
                      const char *err_path) {
  std::vector<std::string> words = undump_command();
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &w : words) {
    argv.push_back(w.data());
  }
  argv.push_back(nullptr);
  return run_argv_on_tty(argv, out_path, true, err_path);
}

class NamesOnATerminal : public testing::TestWithParam<name_case> {};

// stderr on the terminal, stdout away from it: the names as shown. Then
// stdout on the terminal and stderr in a file: the file has them exactly,
// and the terminal nothing. It is stderr that is asked, not stdout.
TEST_P(NamesOnATerminal, ShowEachControlCharacterAsAQuestionMark) {
  const name_case &c = GetParam();
  const std::string dir = temp_dir();
  const std::string path = make_hostile(dir, c);
  const tty_run shown = undump_on_tty({path}, "/dev/null", nullptr);
  EXPECT_EQ(shown.status, 1);
  EXPECT_TRUE(same_text(shown.screen, with_name(c.err, dir + "/" + c.shown)));

  const std::string err = dir + "/err";
  const tty_run exact = undump_on_tty({path}, nullptr, err.c_str());
  EXPECT_EQ(exact.status, 1);
  EXPECT_EQ(exact.screen, "");
  EXPECT_TRUE(same_text(read_file(err), with_name(c.err, path)));
}

TEST_P(NamesOnATerminal, AreExactIntoAPipe) {
  const name_case &c = GetParam();
  const std::string dir = temp_dir();
  const std::string path = make_hostile(dir, c);
  const run_result r = undump({path});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(same_text(r.err, with_name(c.err, path)));
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Edge, NamesOnATerminal, testing::ValuesIn(name_cases),
                         [](const auto &info) { return std::string(info.param.id); });

}  // namespace

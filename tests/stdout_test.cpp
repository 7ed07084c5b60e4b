// What standard output is, as the program meets it: the same bytes on every
// kind of stdout (a pipe, a new file, an emptied one, a file appended to or
// written in place at an offset that is no page multiple, live input into a
// file), a non-blocking one read slowly, a full disk; and a reader that
// leaves ends the run, by SIGPIPE or with the write error, during a fold too,
// without opening the names after.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/compare.h"
#include "support/reference.h"
#include "support/run.h"

namespace {

// What the file holds after the run, from what it held before and the output.
enum class after { output, old_then_output, output_over_old, abc_then_output };

struct sink_case {
  const char *id;
  const char *script;  // for sh -c: $1 is the output file, $2 the data, the rest runs nibrox
  std::size_t old;     // bytes in the output file before the run
  after result;
  bool live;  // the data come through a pipe, as /dev/stdin
};

void PrintTo(const sink_case &c, std::ostream *os) { *os << c.id; }

class Sinks : public testing::TestWithParam<sink_case> {};

TEST_P(Sinks, SameBytesAsThePlainDump) {
  const sink_case &c = GetParam();
  const std::string dir = temp_dir();
  const std::string in = dir + "/data";
  const std::string out = dir + "/out";
  // About 1.6 MB of dump: many 128 KiB pieces, and a remainder.
  const std::string data = random_bytes(300007, 21);
  write_file(in, data);
  const std::string name = c.live ? "/dev/stdin" : in;
  const std::string dump = header(name) + dump_of(data);
  const std::string old =
      random_bytes(c.result == after::output_over_old ? dump.size() + c.old : c.old, 22);
  write_file(out, old);
  run_options o;
  o.program = "/bin/sh";
  const run_result r = run(shell_args(c.script, out, in, {name}), o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string want;
  switch (c.result) {
    case after::output:
      want = dump;
      break;
    case after::old_then_output:
      want = old + dump;
      break;
    case after::output_over_old:
      want = dump + old.substr(dump.size());
      break;
    case after::abc_then_output:
      want = "abc" + dump;
      break;
  }
  const std::string got = read_file(out);
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "the bytes differ";
}

const sink_case sink_cases[] = {
    {"Pipe", R"("$@" | cat >"$out")", 0, after::output, false},
    {"NewFile", R"(rm -f "$out"; "$@" >"$out")", 0, after::output, false},
    {"EmptiedFile", R"("$@" >"$out")", 5000000, after::output, false},
    {"AppendedAt100", R"("$@" >>"$out")", 100, after::old_then_output, false},
    {"AppendedJustBeforeA64KiBBoundary", R"("$@" >>"$out")", 65530, after::old_then_output, false},
    {"AppendedAtA64KiBBoundary", R"("$@" >>"$out")", 131072, after::old_then_output, false},
    {"AfterOtherOutputOnTheSameDescriptor", R"({ printf abc; "$@"; } >"$out")", 0,
     after::abc_then_output, false},
    {"InPlaceOverALongerFile", R"("$@" 1<>"$out")", 5000, after::output_over_old, false},
    {"LiveInputAppendedAt100", R"(cat "$in" | "$@" >>"$out")", 100, after::old_then_output, true},
    {"LiveInputIntoAPipe", R"(cat "$in" | "$@" | cat >"$out")", 0, after::output, true},
};

INSTANTIATE_TEST_SUITE_P(Stdout, Sinks, testing::ValuesIn(sink_cases),
                         [](const auto &info) { return std::string(info.param.id); });

TEST(Stdout, NonBlockingAndReadSlowlyLosesNothing) {
  const std::string f = temp_dir() + "/data";
  const std::string data = random_bytes(1 << 20, 6);  // about 5 MB of dump
  write_file(f, data);
  run_options o;
  o.nonblocking_stdout = true;
  o.read_pause_ms = 2;
  const run_result r = run({f}, o);
  EXPECT_TRUE(same_text(r.out, header(f) + dump_of(data)));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// A full non-blocking stdout is waited on for as long as its reader takes:
// here one that pauses well over a second before it reads at all.
TEST(Stdout, NonBlockingAndReaderPausingLongLosesNothing) {
  const std::string f = temp_dir() + "/data";
  const std::string data = random_bytes(1 << 20, 8);  // far more than any pipe holds
  write_file(f, data);
  run_options o;
  o.nonblocking_stdout = true;
  o.first_read_pause_ms = 1600;
  const run_result r = run({f}, o);
  EXPECT_TRUE(same_text(r.out, header(f) + dump_of(data)));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST(Stdout, EndlessInputToAFullDiskEndsAtOnce) {
  run_options o;
  o.stdout_path = "/dev/full";
  o.timeout_ms = 20000;
  const run_result r = run({"/dev/urandom"}, o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error:fwrite  stdout\n");
}

TEST(Stdout, ReaderLeavingEarlyEndsTheRunThroughSigpipe) {
  run_options o;
  o.read_limit = 100;
  o.timeout_ms = 20000;
  const run_result r = run({"/dev/urandom"}, o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 128 + SIGPIPE);
}

TEST(Stdout, WithSigpipeIgnoredTheRunEndsByItself) {
  const std::string good = temp_dir() + "/good.bin";
  write_file(good, "0123456789abcdef");
  run_options o;
  o.read_limit = 100;
  o.ignore_sigpipe = true;
  o.timeout_ms = 20000;
  // Endless input: only stopping at the closed pipe ends it.
  const run_result r = run({"/dev/urandom", good}, o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error:fwrite  stdout\n");
}

// With SIGPIPE ignored, a reader that leaves makes a write fail; opening the
// FIFO named next would wait for a writer that never comes.
struct leaving_case {
  const char *id;
  bool endless;            // /dev/urandom before the FIFO, else a small file
  std::size_t read_limit;  // where the reader leaves
};

void PrintTo(const leaving_case &c, std::ostream *os) { *os << c.id; }

class ReaderLeaves : public testing::TestWithParam<leaving_case> {};

TEST_P(ReaderLeaves, TheNextNamesAreNotOpened) {
  const leaving_case &c = GetParam();
  const std::string dir = temp_dir();
  const std::string small = dir + "/small";
  const std::string fifo = dir + "/fifo";
  write_file(small, random_bytes(100, 10));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string later = dir + "/later";
  write_file(later, "0123456789abcdef");
  std::vector<std::string> args{c.endless ? "/dev/urandom" : small, fifo, later};
  run_options o;
  o.read_limit = c.read_limit;
  o.ignore_sigpipe = true;
  o.timeout_ms = 10000;
  // Where strace can watch, no name after the failure is even opened.
  const std::string opens = dir + "/opens";
  const bool traced =
      access("/usr/bin/strace", X_OK) == 0 && std::getenv("NIBROX_TEST_LAUNCHER") == nullptr;
  if (traced) {
    allow_tracing();
    args.insert(args.begin(), {"-f", "-qq", "-o", opens, "-e", "trace=/^open", nibrox_bin()});
    o.program = "/usr/bin/strace";
  }
  const run_result r = run(args, o);
  // A program left waiting in the FIFO's open gets its writer, and goes.
  const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (writer >= 0) {
    close(writer);
  }
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error:fwrite  stdout\n");
  if (traced) {
    const std::string log = read_file(opens);
    EXPECT_EQ(log.find(fifo), std::string::npos) << log;
    EXPECT_EQ(log.find(later), std::string::npos) << log;
  }
}

const leaving_case leaving_cases[] = {
    {"WhileAnEndlessInputIsDumped", true, 100},
    // Nothing is written before the FIFO: the write that fails is the one
    // made before its open.
    {"BeforeAnythingIsWritten", false, 0},
};

INSTANTIATE_TEST_SUITE_P(Stdout, ReaderLeaves, testing::ValuesIn(leaving_cases),
                         [](const auto &info) { return std::string(info.param.id); });

// A fold writes nothing, however long it runs: a reader that leaves during
// one is looked for, and the run ends as its next write would, by SIGPIPE
// or, where that is ignored, with the write error. /dev/zero folds for ever
// after its first two lines. A pipe's reader leaves by closing its end; a
// socket's, by closing its own socket.
struct fold_leaving_case {
  const char *id;
  bool socket;  // stdout is a socket, else a pipe
  bool ignore_sigpipe;
  int status;
  const char *err;
};

void PrintTo(const fold_leaving_case &c, std::ostream *os) { *os << c.id; }

class FoldReaderLeaves : public testing::TestWithParam<fold_leaving_case> {};

TEST_P(FoldReaderLeaves, TheRunEnds) {
  const fold_leaving_case &c = GetParam();
  const std::string first = header("/dev/zero") + line_of(0, std::string(16, '\0')) + "*\n";
  run_options o;
  // Leaves once all that is ever written has come: no write can meet the
  // closed pipe, so only the look during the fold can end the run.
  o.read_limit = first.size();
  o.ignore_sigpipe = c.ignore_sigpipe;
  o.stdout_socket = c.socket;
  o.timeout_ms = 10000;
  const run_result r = run({"/dev/zero"}, o);
  EXPECT_FALSE(r.timed_out) << "the fold went on after its reader had gone";
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, first);
}

const fold_leaving_case fold_leaving_cases[] = {
    {"BySigpipe", false, false, 128 + SIGPIPE, ""},
    {"WithSigpipeIgnored", false, true, 1, "Error:fwrite  stdout\n"},
    {"FromASocketBySigpipe", true, false, 128 + SIGPIPE, ""},
};

INSTANTIATE_TEST_SUITE_P(Stdout, FoldReaderLeaves, testing::ValuesIn(fold_leaving_cases),
                         [](const auto &info) { return std::string(info.param.id); });

// Where no reader can leave (a file, a device) its output is never looked
// at; a pipe whose reader stays is looked at now and then, never once a
// line, and its bytes are those of any other run. Counted by strace on 24 MiB
// of zeros on disk, folded into one line: one file, or one file named three
// times, whose bytes are counted across the names.
struct looked_case {
  const char *id;
  const char *script;  // for sh -c: $out is the output file, "$@" runs nibrox
  bool looked;
  bool compare;  // the bytes can be read back
  int names = 1;
};

void PrintTo(const looked_case &c, std::ostream *os) { *os << c.id; }

class FoldLooks : public testing::TestWithParam<looked_case> {};

TEST_P(FoldLooks, OnlyAtAPipeAndNowAndThen) {
  if (access("/usr/bin/strace", X_OK) != 0 || std::getenv("NIBROX_TEST_LAUNCHER") != nullptr) {
    GTEST_SKIP() << "strace counts the calls of a Linux build";
  }
  allow_tracing();
  const looked_case &c = GetParam();
  const std::string dir = temp_dir();
  const std::string zeros = dir + "/zeros";
  const std::string out = dir + "/out";
  const std::string log = dir + "/log";
  const std::string data((std::size_t{24} << 20) / static_cast<std::size_t>(c.names), '\0');
  write_file(zeros, data);
  run_options o;
  o.program = "/bin/sh";
  std::vector<std::string> args{"-c",
                                std::string("out=$1; shift; ") + c.script,
                                "sh",
                                out,
                                "strace",
                                "-f",
                                "-qq",
                                "-o",
                                log,
                                "-e",
                                "trace=poll,ppoll",
                                nibrox_bin()};
  std::string want;
  for (int i = 0; i < c.names; ++i) {
    args.push_back(zeros);
    want += header(zeros) + dump_of(data);
  }
  const run_result r = run(args, o);
  EXPECT_EQ(r.status, 0);
  const std::string logged = read_file(log);
  const auto polls = std::count(logged.begin(), logged.end(), '\n');
  if (c.looked) {
    EXPECT_GE(polls, 1) << "a reader that leaves during a fold would not be seen";
    EXPECT_LE(polls, 3) << "looked at too often: " << logged.substr(0, 1000);
  } else {
    EXPECT_EQ(polls, 0) << logged.substr(0, 1000);
  }
  if (c.compare) {
    EXPECT_EQ(c.looked ? r.out : read_file(out), want);
  }
}

const looked_case looked_cases[] = {
    {"Pipe", R"("$@")", true, true},
    {"File", R"("$@" >"$out")", false, true},
    {"DevNull", R"("$@" >/dev/null)", false, false},
    {"PipeThreeNames", R"("$@")", true, true, 3},
};

INSTANTIATE_TEST_SUITE_P(Stdout, FoldLooks, testing::ValuesIn(looked_cases),
                         [](const auto &info) { return std::string(info.param.id); });

}  // namespace

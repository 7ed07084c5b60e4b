// System calls that strace interrupts, makes wait or fails. A read or write
// interrupted or that would block is made again, however often, and nothing
// is lost; a read that fails shows the data before it, then the read error;
// a write that fails ends the run for good. The waits, the poll on a full
// non-blocking stdout, the poll on an input that has nothing yet and the
// open of a FIFO, are waited again when interrupted, and one that fails for
// good is the write or read error it stands for; the close of stdout ends
// the run as it says; nibrox-undump's last steps (the size of a hole at the
// end, the seek after it, its close) failing end it with the write error;
// and a write taken only in part is finished.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/compare.h"
#include "support/ends.h"
#include "support/reference.h"
#include "support/run.h"

namespace {

enum class input {
  file,  // a regular file
  fifo,  // a FIFO, fed once nibrox has it open, by a writer that then leaves
};

struct wait_case {
  const char *id;
  std::vector<std::string> injections;  // strace's -e inject= arguments
  bool on_input;                        // trace only the input's calls (strace -P), else stdout's
  bool full_stdout;                     // stdout is a non-blocking pipe, read slowly, so it fills
  input in;
  ends end;
  std::size_t read = 0;  // bytes read before a read error
};

void PrintTo(const wait_case &c, std::ostream *os) { *os << c.id; }

class Waits : public testing::TestWithParam<wait_case> {};

TEST_P(Waits, OutputIsExact) {
  if (const std::string why = cannot_trace(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const wait_case &c = GetParam();
  const std::string f = temp_dir() + "/data";
  // About 5 MB of dump: a slow reader lets even a pipe of 1 MiB fill many times.
  const std::string data = random_bytes(c.in == input::fifo ? 1000 : 1 << 20, 41);
  std::vector<std::string> args{"-f", "-qq", "-o", "/dev/null"};
  run_options o;
  o.program = "/usr/bin/strace";
  if (c.in == input::fifo) {
    // A shell feeds it, not a thread here (qemu-user can hang in a fork made
    // while another thread runs); from a process of its own, off the run's
    // pipes, that strace does not wait for.
    ASSERT_EQ(mkfifo(f.c_str(), 0644), 0);
    const std::string fed = f + ".fed";
    write_file(fed, data);
    args.insert(args.begin(),
                {"-c", R"(( (exec >/dev/null 2>&1; cat "$1" >"$2") & ); shift 2; exec "$@")", "sh",
                 fed, f, o.program});
    o.program = "/bin/sh";
  } else {
    write_file(f, data);
  }
  if (c.on_input) {
    args.insert(args.end(), {"-P", f, "-e", "trace=openat,read,poll,ppoll"});
  } else {
    args.insert(args.end(), {"-e", "trace=poll,ppoll"});
  }
  for (const std::string &i : c.injections) {
    args.insert(args.end(), {"-e", "inject=" + i});
  }
  args.insert(args.end(), {nibrox_bin(), f});
  o.nonblocking_stdout = c.full_stdout;
  o.read_pause_ms = c.full_stdout ? 2 : 0;
  o.timeout_ms = 20000;
  const run_result r = run(args, o);
  if (c.in == input::fifo) {
    // A writer still waiting for a reader (the open failed) gets one, and goes.
    const int fd = open(f.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
    }
  }
  expect_end(r, c.end, f, data, c.read);
}

// The input's second read finds nothing yet, so nibrox waits for data.
const std::string would_block = "read:error=EAGAIN:when=2";

const wait_case wait_cases[] = {
    {"FullStdoutPollInterrupted",
     {"poll,ppoll:error=EINTR:when=1"},
     false,
     true,
     input::file,
     ends::whole},
    {"FullStdoutPollInterruptedPartWay",
     {"poll,ppoll:error=EINTR:when=4"},
     false,
     true,
     input::file,
     ends::whole},
    {"FullStdoutPollFails",
     {"poll,ppoll:error=ENOMEM:when=2"},
     false,
     true,
     input::file,
     ends::write_error},
    {"InputPollInterrupted",
     {would_block, "poll,ppoll:error=EINTR:when=1"},
     true,
     false,
     input::file,
     ends::whole},
    {"InputPollFails",
     {would_block, "poll,ppoll:error=ENOMEM:when=1"},
     true,
     false,
     input::file,
     ends::read_error,
     65536},
    {"FifoOpenInterrupted", {"openat:error=EINTR:when=1"}, true, false, input::fifo, ends::whole},
    {"FifoReadInterrupted", {"read:error=EINTR:when=1"}, true, false, input::fifo, ends::whole},
    // Each wait interrupted three times in a row: a retry is no one-off.
    {"FullStdoutPollInterruptedThriceInARow",
     {"poll,ppoll:error=EINTR:when=2..4"},
     false,
     true,
     input::file,
     ends::whole},
    {"InputPollInterruptedThriceInARow",
     {"read:error=EAGAIN:when=2..4", "poll,ppoll:error=EINTR:when=1..3"},
     true,
     false,
     input::file,
     ends::whole},
    {"FifoOpenInterruptedThriceInARow",
     {"openat:error=EINTR:when=1..3"},
     true,
     false,
     input::fifo,
     ends::whole},
    {"FifoReadInterruptedThriceInARow",
     {"read:error=EINTR:when=1..3"},
     true,
     false,
     input::fifo,
     ends::whole},
};

INSTANTIATE_TEST_SUITE_P(Syscalls, Waits, testing::ValuesIn(wait_cases),
                         [](const auto &info) { return std::string(info.param.id); });

// The close of stdout, interrupted or failing. Linux releases the descriptor
// even when its close is interrupted: nothing was lost, so it is no error. A
// file system can report a write's failure only when the file is closed (NFS,
// a quota): the dump is all there, but it may not be on disk.
struct close_case {
  const char *id;
  const char *error;  // what strace makes the close of stdout fail with
  int status;
  const char *err;
};

const close_case close_cases[] = {
    {"Interrupted", "EINTR", 0, ""},
    {"Failing", "EIO", 1, "Error:fwrite  stdout\n"},
};

void PrintTo(const close_case &c, std::ostream *os) { *os << c.id; }

class ClosingStdout : public testing::TestWithParam<close_case> {};

TEST_P(ClosingStdout, EndsAsTheCloseSays) {
  const close_case &c = GetParam();
  if (const std::string why = cannot_trace(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::string dir = temp_dir();
  const std::string f = dir + "/data";
  const std::string out = dir + "/out";
  const std::string data = random_bytes(1000, 42);
  write_file(f, data);
  write_file(out, "");
  run_options o;
  o.program = "/usr/bin/strace";
  o.stdout_path = out.c_str();
  const run_result r = run({"-f", "-qq", "-o", "/dev/null", "-P", out, "-e", "trace=close", "-e",
                            std::string("inject=close:error=") + c.error, nibrox_bin(), f},
                           o);
  EXPECT_EQ(read_file(out), header(f) + dump_of(data));
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Syscalls, ClosingStdout, testing::ValuesIn(close_cases),
                         [](const auto &info) { return std::string(info.param.id); });

// nibrox-undump's last steps into a regular file, after its final flush
// (which a full device fails: Undump/UndumpSinks), each made to fail in
// turn: the size it gives a hole at the end (ftruncate), the seek to the
// file's new end after it, and the close of stdout (nibrox's close is
// ClosingStdout's). The run then fails and says so, though every write went
// through. That the failed call was the run's last of its kind, and so a
// finishing step, is read from strace's log.
struct finishing_case {
  const char *id;
  const char *inject;  // strace's -e inject= argument
  const char *call;    // the call it fails (a pattern), which must be the run's last of its kind
  const char *after;   // a call that must have gone through before it, if any
  bool output_whole;   // the output file holds every byte, else those before the hole
};

void PrintTo(const finishing_case &c, std::ostream *os) { *os << c.id; }

class UndumpFinishing : public testing::TestWithParam<finishing_case> {};

TEST_P(UndumpFinishing, FailingEndsTheRunWithTheWriteError) {
  const finishing_case &c = GetParam();
  if (const std::string why = cannot_trace(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::string dir = temp_dir();
  const std::string dump = dir + "/dump";
  const std::string out = dir + "/out";
  const std::string log = dir + "/log";
  // One block of data, then a hole of about 1 MB.
  const std::string data = random_bytes(100, 44) + std::string(1000000, '\0');
  write_file(dump, header("data") + dump_of(data));
  write_file(out, "");
  const char *other = std::getenv("NIBROX_TEST_UNDUMP");
  run_options o;
  o.program = "/usr/bin/strace";
  o.stdout_path = out.c_str();
  const run_result r = run(
      {"-f", "-qq", "-s", "0", "-o", log, "-P", out, "-e",
       "trace=/^(write|ftruncate(64)?|(_l)?lseek|close)$", "-e", std::string("inject=") + c.inject,
       other != nullptr && *other != '\0' ? other : NIBROX_UNDUMP_BIN, dump},
      o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error:fwrite  stdout\n");
  const std::string got = read_file(out);
  if (c.output_whole) {
    EXPECT_TRUE(same_text(got, data));
  } else {
    EXPECT_LT(got.size(), data.size());
    EXPECT_TRUE(same_text(got, data.substr(0, got.size()))) << "not the start of the bytes";
  }
  // strace's log, one call a line: the last call of the kind that failed,
  // and whether the one it must follow went through before it.
  const auto is = [](const std::string &line, const char *name) {
    return std::regex_search(line, std::regex(std::string(R"((^|\s))") + name + R"(\()"));
  };
  std::string last;
  bool after_seen = false;
  bool after_first = false;
  std::ifstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (is(line, c.call)) {
      last = line;
      after_first = c.after == nullptr || after_seen;
    } else if (c.after != nullptr && is(line, c.after) && line.find(" = 0") != std::string::npos) {
      after_seen = true;
    }
  }
  EXPECT_NE(last.find("(INJECTED)"), std::string::npos)
      << "the " << c.call << " that failed was not the last: " << last;
  EXPECT_TRUE(after_first) << "it failed before " << (c.after != nullptr ? c.after : "")
                           << " went through";
}

// A size that cannot be set for a reason other than the file's size (too
// big: Undump/UndumpSinks, under ulimit -f) says only that the write failed.
// The calls by their names on every Linux: 32-bit ones set the size with
// ftruncate64 and seek with _llseek.
const finishing_case finishing_cases[] = {
    {"SettingTheSize", "/^ftruncate(64)?$:error=EIO", "ftruncate(64)?", nullptr, false},
    // The first seek asks where stdout is; the second goes to the new end.
    {"SeekToTheNewEnd", "/^(_l)?lseek$:error=EIO:when=2", "(_l)?lseek", "ftruncate(64)?", true},
    {"Close", "close:error=EIO", "close", nullptr, true},
};

INSTANTIATE_TEST_SUITE_P(Syscalls, UndumpFinishing, testing::ValuesIn(finishing_cases),
                         [](const auto &info) { return std::string(info.param.id); });

void write_all(int fd, const std::string &s) {
  ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

// Faults injected into the system calls by strace: an interrupted or
// would-block call is retried and nothing is lost; a read that fails after
// some data shows that data, then the read error; a write that fails stops
// the run for good, even if the next write would work.
struct injected {
  const char *id;
  const char *inject;  // strace's -e inject= argument
  bool on_input;       // only on the input file's descriptor (strace -P)
  std::string data;    // the input file
  ends end;
  std::size_t read = 0;  // bytes read before a read error
  bool fifo = false;     // the input is a FIFO whose writer stays after the data
};

void PrintTo(const injected &c, std::ostream *os) { *os << c.id; }

class Injected : public testing::TestWithParam<injected> {};

TEST_P(Injected, OutputIsExact) {
  if (access("/usr/bin/strace", X_OK) != 0) {
    GTEST_SKIP() << "strace is not installed";
  }
  allow_tracing();
  const injected &c = GetParam();
  const std::string f = temp_dir() + "/data";
  int writer = -1;
  if (c.fifo) {
    ASSERT_EQ(mkfifo(f.c_str(), 0644), 0);
    writer = open(f.c_str(), O_RDWR | O_CLOEXEC);
    write_all(writer, c.data);
  } else {
    write_file(f, c.data);
  }
  std::vector<std::string> args{"-f", "-qq", "-o", "/dev/null"};
  if (c.on_input) {
    args.insert(args.end(), {"-P", f, "-e", "trace=read"});
  } else {
    args.insert(args.end(), {"-e", "trace=write"});
  }
  args.insert(args.end(), {"-e", std::string("inject=") + c.inject, nibrox_bin(), f});
  run_options o;
  o.program = "/usr/bin/strace";
  o.timeout_ms = 10000;
  const run_result r = run(args, o);
  if (writer >= 0) {
    close(writer);
  }
  expect_end(r, c.end, f, c.data, c.read);
}

// Many 64 KiB blocks; into a pipe, many whole pieces of dump and a part.
const std::string big = random_bytes(600000, 7);

const injected injections[] = {
    {"WriteInterrupted", "write:error=EINTR:when=1+2", false, big, ends::whole},
    {"WriteWouldBlock", "write:error=EAGAIN:when=1+2", false, big, ends::whole},
    {"ReadInterrupted", "read:error=EINTR:when=1+2", true, big, ends::whole},
    {"ReadWouldBlock", "read:error=EAGAIN:when=2", true, big, ends::whole},
    // A retried call interrupted again, and again: the second write or read
    // is made four times before it goes through; or six, for no count of
    // retries is enough to give up on.
    {"WriteInterruptedThriceInARow", "write:error=EINTR:when=2..4", false, big, ends::whole},
    {"WriteInterruptedFiveTimesInARow", "write:error=EINTR:when=2..6", false, big, ends::whole},
    {"ReadInterruptedFiveTimesInARow", "read:error=EINTR:when=2..6", true, big, ends::whole},
    {"WriteWouldBlockThriceInARow", "write:error=EAGAIN:when=2..4", false, big, ends::whole},
    {"ReadInterruptedThriceInARow", "read:error=EINTR:when=2..4", true, big, ends::whole},
    {"ReadWouldBlockThriceInARow", "read:error=EAGAIN:when=2..4", true, big, ends::whole},
    {"ReadFailsPartWay", "read:error=EIO:when=3", true, big, ends::read_error, 2 * 65536},
    // The bytes of an incomplete group wait for a read that fails.
    {"ReadFailsAfterAShortGroup", "read:error=EIO:when=2", true, big.substr(0, 10),
     ends::read_error, 10},
    // Only the third write fails; the writes after it would go through.
    {"WriteFailsOnce", "write:error=EIO:when=3", false, big, ends::write_error},
    // The header goes out before the open, the first lines before the next
    // read, which would wait for ever: the write fails, so it is not made.
    {"WriteFailsBeforeAReadThatWaits", "write:error=EPIPE:when=2", false, big.substr(0, 32),
     ends::write_error, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Syscalls, Injected, testing::ValuesIn(injections),
                         [](const auto &info) { return std::string(info.param.id); });

// A write into a non-blocking pipe with less room than it asks takes only
// part of its bytes, and the rest must still be written, as must what a
// later one takes in part. Here the reader takes 1,000 bytes at a time, so
// the pipe has room for a page or two when poll says it can be written:
// strace sees writes return less than they asked, and the bytes are exact.
struct part_case {
  const char *id;
  bool undump;  // nibrox-undump writing a file's bytes back, else nibrox its dump
};

void PrintTo(const part_case &c, std::ostream *os) { *os << c.id; }

class TakenInPart : public testing::TestWithParam<part_case> {};

TEST_P(TakenInPart, RestIsWritten) {
  if (const std::string why = cannot_trace(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const part_case &c = GetParam();
  const std::string dir = temp_dir();
  const std::string f = dir + "/data";
  const std::string log = dir + "/log";
  const std::string data = random_bytes(c.undump ? 400000 : 100000, 43);
  write_file(f, data);
  std::string program = nibrox_bin();
  std::string input = f;
  std::string want = header(f) + dump_of(data);
  if (c.undump) {
    const char *other = std::getenv("NIBROX_TEST_UNDUMP");
    program = other != nullptr && *other != '\0' ? other : NIBROX_UNDUMP_BIN;
    input = dir + "/dump";
    write_file(input, want);
    want = data;
  }
  run_options o;
  o.program = "/usr/bin/strace";
  o.nonblocking_stdout = true;
  o.read_chunk = 1000;
  o.read_pause_ms = 1;
  const run_result r = run({"-qq", "-s", "0", "-o", log, "-e", "trace=write", program, input}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(same_text(r.out, want));
  // "write(1, ""..., 65536) = 4096"
  const std::regex write_call(R"(^write\(1, .*, (\d+)\)\s+= (\d+))");
  int in_part = 0;
  std::ifstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, write_call) && std::stoul(m[2]) < std::stoul(m[1])) {
      ++in_part;
    }
  }
  EXPECT_GT(in_part, 0) << "no write was taken in part: the test did not make one happen";
}

const part_case part_cases[] = {{"Nibrox", false}, {"Undump", true}};

INSTANTIATE_TEST_SUITE_P(Syscalls, TakenInPart, testing::ValuesIn(part_cases),
                         [](const auto &info) { return std::string(info.param.id); });

}  // namespace

// Streams: live input shows as it arrives, interrupted and non-blocking I/O
// loses nothing, write errors end the run, the output file is never read as
// input, and a background job is never stopped by the clear.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/compare.h"
#include "support/ends.h"
#include "support/reference.h"
#include "support/run.h"

namespace {

std::string line_of(std::uint64_t offset, const std::string &group) {
  return reference_line(offset, reinterpret_cast<const unsigned char *>(group.data()),
                        static_cast<int>(group.size()));
}

void write_all(int fd, const std::string &s) {
  ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

// Opens the FIFO for writing once nibrox has it open for reading; -1 when it
// does not within the wait of a step, so a broken run fails and never hangs.
int open_writer(const std::string &fifo) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, 0);  // blocking writes from here
      return fd;
    }
    if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) {
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// nibrox started with its stdout on a pipe or a raw pseudo-terminal, read
// step by step.
struct live_run {
  pid_t pid = -1;
  int out = -1;  // what nibrox writes comes out here
  std::string got;
  bool ended = false;

  // Starts nibrox with args; in_fd (if not -1) becomes its stdin.
  live_run(const std::vector<std::string> &args, bool on_pty, int in_fd) {
    int write_end = -1;
    if (on_pty) {
      int slave = -1;
      EXPECT_EQ(openpty(&out, &slave, nullptr, nullptr, nullptr), 0);
      fcntl(out, F_SETFD, FD_CLOEXEC);
      termios t{};
      tcgetattr(slave, &t);
      cfmakeraw(&t);  // bytes as written, no CR added before LF
      tcsetattr(slave, TCSANOW, &t);
      write_end = slave;
    } else {
      int p[2];
      EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
      out = p[0];
      write_end = p[1];
    }
    std::vector<char *> argv = nibrox_argv(args);
    pid = fork();
    if (pid == 0) {
      setsid();  // no controlling terminal: no clear on the screen under test
      if (in_fd >= 0) {
        dup2(in_fd, 0);
      }
      dup2(write_end, 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(write_end);
    if (in_fd >= 0) {
      close(in_fd);
    }
  }

  // Reads until the output is exactly want, or fails after a generous wait.
  bool wait_for(const std::string &want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < want.size() && !ended) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_once(static_cast<int>(left.count()))) {
        break;
      }
    }
    return got == want;
  }

  // True when nothing more arrives within ms.
  bool quiet_for(int ms) {
    pollfd p{out, POLLIN, 0};
    return poll(&p, 1, ms) == 0;
  }

  bool read_once(int timeout_ms) {
    pollfd p{out, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) {
      return false;
    }
    char chunk[65536];
    const ssize_t n = read(out, chunk, sizeof chunk);
    if (n <= 0) {
      ended = true;  // EOF on a pipe, EIO on a pty whose slave is closed
      return false;
    }
    got.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int finish() {
    while (read_once(5000)) {
    }
    close(out);
    int ws = 0;
    waitpid(pid, &ws, 0);
    pid = -1;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  }

  // A test that failed part-way leaves no process waiting on a FIFO.
  ~live_run() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      close(out);
    }
  }
  live_run(const live_run &) = delete;
  live_run &operator=(const live_run &) = delete;
};

struct live_case {
  const char *id;
  bool through_stdin;  // /dev/stdin from a pipe, else a named FIFO
  bool on_pty;         // stdout is a pseudo-terminal, else a pipe
};

void PrintTo(const live_case &c, std::ostream *os) { *os << c.id; }

class Live : public testing::TestWithParam<live_case> {};

TEST_P(Live, EachGroupShowsAsSoonAsItsLastByteArrives) {
  const live_case &c = GetParam();
  const std::string dir = temp_dir();
  std::string name;
  int in_read = -1;
  int feed = -1;
  if (c.through_stdin) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);  // nibrox must hold no write end, or it never ends
    in_read = p[0];
    feed = p[1];
    name = "/dev/stdin";
  } else {
    name = dir + "/fifo";
    ASSERT_EQ(mkfifo(name.c_str(), 0644), 0);
  }
  live_run r({name}, c.on_pty, in_read);
  std::string want = header(name);
  ASSERT_TRUE(r.wait_for(want)) << "the header waits for the data";
  if (!c.through_stdin) {
    feed = open_writer(name);
    ASSERT_GE(feed, 0) << "the FIFO is not opened for reading";
  }

  const std::string g1 = "0123456789abcdef";
  const std::string g2 = "ghijklmnopqrstuv";
  const std::string g3 = "WXYZ" + std::string(12, 'w');
  write_all(feed, g1);
  want += line_of(0, g1);
  ASSERT_TRUE(r.wait_for(want)) << "a full group waits in the buffer";
  // The input pipe has been grown to hold 256 KiB: its reads, of up to
  // 64 KiB, still take what has arrived without waiting for more.
  EXPECT_EQ(fcntl(feed, F_GETPIPE_SZ), static_cast<int>(raised_pipe_size()));

  write_all(feed, g2 + g3.substr(0, 4));
  want += line_of(16, g2);
  ASSERT_TRUE(r.wait_for(want));
  EXPECT_TRUE(r.quiet_for(300)) << "an incomplete group was shown early";

  write_all(feed, g3.substr(4));
  want += line_of(32, g3);
  ASSERT_TRUE(r.wait_for(want)) << "completing the group does not show it";

  write_all(feed, g3);
  want += "*\n";
  ASSERT_TRUE(r.wait_for(want)) << "a repeated group does not show its * at once";

  write_all(feed, "end");
  close(feed);
  want += line_of(64, "end");
  EXPECT_EQ(r.finish(), 0);
  EXPECT_EQ(r.got, want);
}

const live_case live_cases[] = {
    {"FifoToPipe", false, false},
    {"FifoToPty", false, true},
    {"StdinPipeToPipe", true, false},
    {"StdinPipeToPty", true, true},
};

INSTANTIATE_TEST_SUITE_P(Streams, Live, testing::ValuesIn(live_cases),
                         [](const auto &info) { return std::string(info.param.id); });

TEST(Live, DumpBeforeAFifoIsOutWhileItsOpenWaits) {
  const std::string dir = temp_dir();
  const std::string small = dir + "/small";
  const std::string fifo = dir + "/fifo";
  const std::string data = random_bytes(100, 5);
  write_file(small, data);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  live_run r({small, fifo}, false, -1);
  std::string want = header(small) + dump_of(data) + header(fifo);
  ASSERT_TRUE(r.wait_for(want)) << "the first dump is held while the open waits";
  const int feed = open_writer(fifo);
  ASSERT_GE(feed, 0) << "the FIFO is not opened for reading";
  write_all(feed, data);
  close(feed);
  EXPECT_EQ(r.finish(), 0);
  EXPECT_EQ(r.got, want + dump_of(data));
}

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

TEST(Stdout, EndlessInputToAFullDiskEndsAtOnce) {
  run_options o;
  o.stdout_path = "/dev/full";
  o.timeout_ms = 20000;
  const run_result r = run({"/dev/urandom"}, o);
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

struct self_case {
  const char *id;
  bool append;  // >> keeps the file's bytes; > empties it first
};

void PrintTo(const self_case &c, std::ostream *os) { *os << c.id; }

class OutputAsInput : public testing::TestWithParam<self_case> {};

TEST_P(OutputAsInput, IsRefusedAndTheRunGoesOn) {
  const self_case &c = GetParam();
  const std::string dir = temp_dir();
  const std::string f = dir + "/f";
  const std::string other = dir + "/other";
  const std::string data = random_bytes(100000, 8);
  write_file(f, data);
  write_file(other, "0123456789abcdef");
  run_options o;
  o.stdout_path = f.c_str();
  o.stdout_append = c.append;
  o.file_size_limit = 4 << 20;  // a regression cannot fill the disk
  o.timeout_ms = 20000;
  const run_result r = run({f, other}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(f), (c.append ? data : "") + header(f) + "Error:fopen  " + f + "\n " +
                              header(other) + line_of(0, "0123456789abcdef"));
}

const self_case self_cases[] = {{"Append", true}, {"Truncate", false}};

INSTANTIATE_TEST_SUITE_P(Redirections, OutputAsInput, testing::ValuesIn(self_cases),
                         [](const auto &info) { return std::string(info.param.id); });

// A file is stdout's own only on stdout's file system: two fresh tmpfs
// mounts number their first files alike, and the input on one is dumped into
// the output on the other.
TEST(Redirections, SameInodeOnAnotherFileSystemIsDumped) {
  if (std::getenv("NIBROX_TEST_LAUNCHER") != nullptr || access("/usr/bin/unshare", X_OK) != 0) {
    GTEST_SKIP() << "Linux mounts in a namespace of their own";
  }
  const std::string dir = temp_dir();
  const std::string in = dir + "/a/f";
  const std::string out = dir + "/b/f";
  mkdir((dir + "/a").c_str(), 0755);
  mkdir((dir + "/b").c_str(), 0755);
  // Each mount is the namespace's, gone with it: the output is shown first.
  const char *script = R"sh(mount -t tmpfs t "$0/a" && mount -t tmpfs t "$0/b" || exit 77
    printf 0123456789abcdef >"$0/a/f"; : >"$0/b/f"
    [ "$(stat -c %i "$0/a/f")" = "$(stat -c %i "$0/b/f")" ] || exit 78
    "$@" "$0/a/f" >"$0/b/f"; s=$?; cat "$0/b/f"; exit $s)sh";
  run_options o;
  o.program = "/usr/bin/unshare";
  const run_result r = run({"-rm", "sh", "-c", script, dir, nibrox_bin()}, o);
  if (r.status == 77 || r.err.find("unshare") != std::string::npos) {
    GTEST_SKIP() << "no mount namespace here: " << r.err;
  }
  ASSERT_NE(r.status, 78) << "the two files are numbered apart";
  EXPECT_EQ(r.out, header(in) + line_of(0, "0123456789abcdef"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(Terminal, BackgroundJobWithTostopRunsToTheEnd) {
  const std::string dir = temp_dir();
  const std::string f = dir + "/data";
  const std::string out = dir + "/out";
  const std::string data = random_bytes(1000, 9);
  write_file(f, data);
  int master = -1;
  const pid_t shell = forkpty(&master, nullptr, nullptr, nullptr);
  if (shell == 0) {
    // Here as a shell: the terminal's foreground job, starting a background one.
    termios t{};
    tcgetattr(0, &t);
    t.c_lflag |= TOSTOP;
    tcsetattr(0, TCSANOW, &t);
    const pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      execl(nibrox_bin(), nibrox_bin(), f.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    setpgid(job, job);
    int ws = 0;
    waitpid(job, &ws, WUNTRACED);
    if (WIFSTOPPED(ws)) {
      kill(job, SIGKILL);
      _exit(99);
    }
    _exit(WIFEXITED(ws) ? WEXITSTATUS(ws) : 98);
  }
  std::string screen;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(master, chunk, sizeof chunk);
    if (n > 0) {
      screen.append(chunk, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(master);
  int ws = 0;
  waitpid(shell, &ws, 0);
  ASSERT_TRUE(WIFEXITED(ws));
  EXPECT_NE(WEXITSTATUS(ws), 99) << "stopped by SIGTTOU";
  EXPECT_EQ(WEXITSTATUS(ws), 0);
  EXPECT_EQ(read_file(out), header(f) + dump_of(data));
  EXPECT_EQ(screen.find('\x1b'), std::string::npos) << "a background job cleared the screen";
}

}  // namespace

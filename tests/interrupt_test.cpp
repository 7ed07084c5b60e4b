// Waits that strace interrupts or fails: the poll on a full non-blocking
// stdout, the poll on an input that has nothing yet, the open of a FIFO. An
// interrupted wait is waited again and nothing is lost; a wait that fails
// for good is the write or read error it stands for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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
  if (access("/usr/bin/strace", X_OK) != 0) {
    GTEST_SKIP() << "strace is not installed";
  }
  if (std::getenv("NIBROX_TEST_LAUNCHER") != nullptr) {
    GTEST_SKIP() << "strace injects faults into Linux system calls";
  }
  allow_tracing();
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
  if (access("/usr/bin/strace", X_OK) != 0) {
    GTEST_SKIP() << "strace is not installed";
  }
  if (std::getenv("NIBROX_TEST_LAUNCHER") != nullptr) {
    GTEST_SKIP() << "strace injects faults into Linux system calls";
  }
  allow_tracing();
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

}  // namespace

// Live input shows as it arrives: each group as soon as its last byte does,
// from a FIFO or a pipe, into a pipe or a terminal; and what is dumped
// before a FIFO is out while the FIFO's open waits for a writer.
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
#include "support/pipe_limit.h"
#include "support/reference.h"
#include "support/run.h"

namespace {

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
  // Read before nibrox reads it, and again once it has.
  const std::size_t limit = pipe_max_size();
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
  if (const std::size_t now = pipe_max_size(); now == limit) {
    EXPECT_EQ(fcntl(feed, F_GETPIPE_SZ), static_cast<int>(raised_pipe_size(limit)));
  } else {
    ADD_FAILURE() << "pipe-max-size changed from " << limit << " to " << now
                  << " during the run, so what the input pipe may hold is not known: another "
                     "process is changing it; run the test again";
  }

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

TEST(Streams, DumpBeforeAFifoIsOutWhileItsOpenWaits) {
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

}  // namespace

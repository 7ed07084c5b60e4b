// A pipe, raised or not, is never written or read in more than it holds:
// stdout's pipe and an input pipe are asked to grow, and written in pieces
// of a quarter of what they then hold, read in blocks of what they hold, as
// strace sees it, whatever the request comes to; and a write made before a
// name that may wait stays within a piece.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/pipe_limit.h"
#include "support/reference.h"
#include "support/run.h"

namespace {

// What strace saw of the pipe on one descriptor: its F_SETPIPE_SZ call and
// the sizes asked of every write (stdout) or read (the input) after it.
struct pipe_calls {
  long asked = -1;    // the size F_SETPIPE_SZ asked for; -1: no such call
  long granted = -1;  // what it returned; -1: refused
  bool injected = false;
  int call = 0;      // which fcntl call of its process it was, from 1
  int get_call = 0;  // the same for its first F_GETPIPE_SZ
  long held = -1;    // what that returned
  std::vector<std::size_t> sizes;
};

// One process's log (a 32-bit one calls fcntl64). The input pipe is the descriptor other than
// stdout whose size is asked for.
void read_pipe_log(const std::string &path, pipe_calls &out, pipe_calls &in) {
  const std::regex set_size(R"(^fcntl(?:64)?\((\d+), F_SETPIPE_SZ, (\d+)\)\s+= (-?\d+))");
  const std::regex get_size(R"(^fcntl(?:64)?\((\d+), F_GETPIPE_SZ\)\s+= (-?\d+))");
  const std::regex transfer(R"(^(read|write)\((\d+), .*, (\d+)\)\s+= )");
  int in_fd = -1;
  int fcntl_calls = 0;
  std::ifstream lines(path);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    fcntl_calls += line.rfind("fcntl", 0) == 0 ? 1 : 0;
    if (std::regex_search(line, m, get_size)) {
      const int fd = std::stoi(m[1]);
      pipe_calls &p = fd == 1 ? out : in;
      in_fd = fd == 1 ? in_fd : fd;
      if (p.get_call == 0) {
        p.get_call = fcntl_calls;
        p.held = std::stol(m[2]);
      }
    } else if (std::regex_search(line, m, set_size)) {
      const int fd = std::stoi(m[1]);
      pipe_calls &p = fd == 1 ? out : in;
      in_fd = fd == 1 ? in_fd : fd;
      p.asked = std::stol(m[2]);
      p.granted = std::stol(m[3]);
      p.injected = line.find("(INJECTED)") != std::string::npos;
      p.call = fcntl_calls;
    } else if (std::regex_search(line, m, transfer)) {
      const int fd = std::stoi(m[2]);
      if (m[1] == "write" && fd == 1) {
        out.sizes.push_back(std::stoul(m[3]));
      } else if (m[1] == "read" && fd == in_fd) {
        in.sizes.push_back(std::stoul(m[3]));
      }
    }
  }
}

// Runs nibrox on names under strace, with strace's inject option (empty:
// none), from a pipe fed by cat when live, into a pipe made to hold
// stdout_holds bytes first when that is not 0; the shell runs first first.
run_result traced_run(const std::vector<std::string> &names, const std::string &in, bool live,
                      const std::string &inject, std::size_t stdout_holds, pipe_calls &out,
                      pipe_calls &input, const std::string &first = "") {
  const std::string dir = temp_dir();
  std::string script = first + "log=" + dir + "/log; " + (live ? R"(cat "$in" | )" : "") +
                       R"(strace -ff -qq -s 0 -e trace=/^fcntl,read,write -o "$log" )";
  if (!inject.empty()) {
    script += "-e inject=" + inject + " ";
  }
  script += R"("$@")";
  run_options o;
  o.program = "/bin/sh";
  o.stdout_pipe_size = stdout_holds;
  const run_result r = run(shell_args(script.c_str(), dir + "/unused", in, names), o);
  out = input = pipe_calls{};
  // strace -ff writes one log per process and thread.
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    read_pipe_log(e.path().string(), out, input);
  }
  return r;
}

// What happens to the pipe nibrox asks to grow: nothing, its request is
// refused (EPERM), or it says it already holds more than nibrox asks for,
// as a pipe another program raised does; strace can report that where the
// machine would not let a pipe grow so far. Or every pipe says it holds 8
// bytes, before it is asked and after: less than any piece or block.
enum class pipe_fate { granted, refused, says_it_holds_4mib, says_it_holds_8 };

struct pipe_case {
  const char *id;
  bool live;      // the data come through a pipe, as /dev/stdin
  bool on_input;  // the fate is the input pipe's; else stdout's
  pipe_fate fate;
  bool raised_before;  // stdout's pipe holds the most it may before the run
};

void PrintTo(const pipe_case &c, std::ostream *os) { *os << c.id; }

class Sizes : public testing::TestWithParam<pipe_case> {};

// The size of each write into a pipe that holds held bytes: a quarter of
// it, from 4 KiB to 64 KiB.
std::size_t piece_for(std::size_t held) { return std::clamp<std::size_t>(held / 4, 4096, 65536); }

// The size of each read from a pipe that holds held bytes: that, in whole
// groups, from one group to 64 KiB.
std::size_t block_for(std::size_t held) {
  return std::clamp<std::size_t>(held, 16, 65536) / 16 * 16;
}

// A pipe that holds less is asked to hold 256 KiB (or the most the system
// allows) and written in whole pieces of a quarter of what it then holds;
// where the request is refused, of a quarter of what it held. A pipe that
// already holds as much, or as much as the system allows, is not asked, and
// is written in pieces of at most 64 KiB however much it says it holds. An
// input pipe is asked the same and read in blocks of 64 KiB, or of what it
// holds if less, but never less than a group. The bytes are the same every
// way. Where pipe-max-size lets no pipe grow past what it holds (64 KiB),
// there is no request to refuse: those rows check that none is made.
TEST_P(Sizes, WritesAndReadsFitWhatThePipeHolds) {
  if (access("/usr/bin/strace", X_OK) != 0) {
    GTEST_SKIP() << "strace is not installed";
  }
  allow_tracing();
  const pipe_case &c = GetParam();
  const std::string in = temp_dir() + "/data";
  // About 2.8 MB of dump: many whole pieces and a part. A tenth of it where
  // every pipe says it holds 8 bytes: read a group at a time, it is slow to
  // trace, and still 68 pieces.
  const bool all_say_8 = c.fate == pipe_fate::says_it_holds_8;
  const std::string data = random_bytes(all_say_8 ? 60000 : 600000, 24);
  write_file(in, data);
  const std::string name = c.live ? "/dev/stdin" : in;
  const std::size_t raise = c.raised_before ? 4U << 20 : 0;
  pipe_calls out;
  pipe_calls input;
  run_result r;
  // What nibrox asks a pipe that holds held bytes to hold, under the limit
  // it ran under; -1: nothing.
  const auto ask_for = [](std::size_t limit, long held) {
    const std::size_t raised = raised_pipe_size(limit, 0);
    return raised > static_cast<std::size_t>(held) ? static_cast<long>(raised) : -1L;
  };
  // The same run again where a call is to be made to fail (EPERM), or to
  // report what it does not (4 MiB, or 8 bytes for every fcntl call). Which
  // call of the process that is depends on what runs before nibrox (an
  // emulator); there is none to refuse where the pipe is not asked to grow.
  pipe_calls first;
  bool refuse = false;
  const std::size_t limit = with_steady_pipe_limit([&] {
    r = traced_run({name}, in, c.live, "", raise, out, input);
    first = c.on_input ? input : out;
    refuse = c.fate == pipe_fate::refused && first.call > 0;
    std::string inject;
    if (all_say_8) {
      inject = "retval=8";
    } else if (refuse) {
      inject = "error=EPERM:when=" + std::to_string(first.call);
    } else if (c.fate == pipe_fate::says_it_holds_4mib && first.get_call > 0) {
      inject = "retval=4194304:when=" + std::to_string(first.get_call);
    }
    if (!inject.empty()) {
      r = traced_run({name}, in, c.live, "/^fcntl:" + inject, raise, out, input);
    }
  });
  ASSERT_GT(limit, 0U);
  ASSERT_GE(first.held, 0) << "what the pipe holds is not asked";
  if (c.fate == pipe_fate::refused && !refuse) {
    ASSERT_LT(ask_for(limit, first.held), 0) << "the pipe's size is not asked for";
  }
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == header(name) + dump_of(data)) << "the bytes differ";

  // What each pipe holds, as nibrox was told: what it was granted, else
  // what it held.
  const auto holds = [](const pipe_calls &p) -> std::size_t {
    return static_cast<std::size_t>(p.asked >= 0 && p.granted >= 0 ? p.granted : p.held);
  };
  const bool out_refused = !c.on_input && refuse;
  ASSERT_GE(out.held, 0) << "what stdout's pipe holds is not asked";
  const long out_ask = ask_for(limit, out.held);
  if (out_ask < 0) {
    EXPECT_EQ(out.asked, -1) << "stdout's pipe, which holds what it may, is asked to change";
  } else {
    ASSERT_EQ(out.asked, out_ask) << "stdout's pipe is not asked to grow";
  }
  EXPECT_EQ(out.injected, out_refused || all_say_8);
  const std::size_t piece = piece_for(holds(out));
  ASSERT_FALSE(out.sizes.empty());
  for (std::size_t i = 0; i < out.sizes.size(); ++i) {
    EXPECT_LE(out.sizes[i], piece) << "write " << i << " is larger than a piece";
    if (!c.live && i + 1 < out.sizes.size()) {
      EXPECT_EQ(out.sizes[i], piece) << "write " << i << " is no whole piece";
    }
  }
  if (!c.live) {
    EXPECT_GE(out.sizes.size(), 3U);
    return;
  }
  ASSERT_GE(input.held, 0) << "what the input pipe holds is not asked";
  const long in_ask = ask_for(limit, input.held);
  if (in_ask < 0) {
    EXPECT_EQ(input.asked, -1) << "the input pipe, which holds what it may, is asked to change";
  } else {
    ASSERT_EQ(input.asked, in_ask) << "the input pipe is not asked to grow";
  }
  EXPECT_EQ(input.injected, (c.on_input && refuse) || all_say_8);
  const std::size_t block = block_for(holds(input));
  ASSERT_FALSE(input.sizes.empty());
  EXPECT_EQ(input.sizes.front(), block) << "the first read takes less than a block";
  for (std::size_t i = 0; i < input.sizes.size(); ++i) {
    EXPECT_LE(input.sizes[i], block) << "read " << i << " asks more than a block";
  }
}

const pipe_case pipe_cases[] = {
    {"IntoARaisedPipe", false, false, pipe_fate::granted, false},
    {"IntoAPipeThatMayNotGrow", false, false, pipe_fate::refused, false},
    {"IntoAPipeRaisedBeforeTheRun", false, false, pipe_fate::granted, true},
    {"IntoAPipeThatSaysItHolds4MiB", false, false, pipe_fate::says_it_holds_4mib, false},
    {"FromARaisedPipe", true, true, pipe_fate::granted, false},
    {"FromAPipeThatMayNotGrow", true, true, pipe_fate::refused, false},
    {"FromAPipeThatSaysItHolds4MiB", true, true, pipe_fate::says_it_holds_4mib, false},
    {"IntoAPipeThatSaysItHolds8Bytes", false, false, pipe_fate::says_it_holds_8, false},
    {"FromAPipeThatSaysItHolds8Bytes", true, true, pipe_fate::says_it_holds_8, false},
};

INSTANTIATE_TEST_SUITE_P(Pipes, Sizes, testing::ValuesIn(pipe_cases),
                         [](const auto &info) { return std::string(info.param.id); });

// A name that may wait (a FIFO, or a name that does not open, whose open
// might have) makes the run write out what it holds first. Into a pipe that
// write is no larger than a piece either, though a piece and a part may be
// buffered then; after it the pieces are whole again. The first file's dump
// ends a little past 64 KiB, where no piece has been cut yet.
struct flush_case {
  const char *id;
  bool fifo;     // a FIFO fed a few bytes, else a missing name
  long flushes;  // writes made before a wait
};

void PrintTo(const flush_case &c, std::ostream *os) { *os << c.id; }

class Flush : public testing::TestWithParam<flush_case> {};

TEST_P(Flush, WritesStayWithinAPiece) {
  if (access("/usr/bin/strace", X_OK) != 0) {
    GTEST_SKIP() << "strace is not installed";
  }
  allow_tracing();
  const flush_case &c = GetParam();
  const std::string dir = temp_dir();
  const std::string a = dir + "/a";
  const std::string b = dir + "/b";
  const std::string mid = dir + "/mid";
  // 74 bytes a line: 64 KiB and 1,000 bytes with the header, whole pieces
  // of any size (from 4 KiB to 64 KiB) and a part.
  const std::size_t lines = (65536 + 1000 - header(a).size()) / 74;
  const std::string first = random_bytes(16 * lines, 25);
  const std::string second = random_bytes(300000, 26);
  const std::string fed = "fed through a FIFO, then it ends";
  write_file(a, first);
  write_file(b, second);
  std::string feeder;
  std::string middle = header(mid) + "Error:fopen  " + mid + "\n ";
  if (c.fifo) {
    ASSERT_EQ(mkfifo(mid.c_str(), 0644), 0);
    write_file(dir + "/fed", fed);
    // Off the run's pipes while its open waits.
    feeder = "( (exec >/dev/null 2>&1; cat \"" + dir + "/fed\" >\"" + mid + "\") & ); ";
    middle = header(mid) + dump_of(fed);
  }
  pipe_calls out;
  pipe_calls input;
  run_result r;
  ASSERT_GT(with_steady_pipe_limit([&] {
              r = traced_run({a, mid, b}, a, false, "", 0, out, input, feeder);
            }),
            0U);
  EXPECT_EQ(r.status, c.fifo ? 0 : 1);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == header(a) + dump_of(first) + middle + header(b) + dump_of(second))
      << "the bytes differ";
  // What the pipe holds: what it was granted, or what it held where it
  // could not grow.
  const long holds = out.asked >= 0 ? out.granted : out.held;
  ASSERT_GT(holds, 0) << "what the pipe holds is not asked";
  const std::size_t piece = piece_for(static_cast<std::size_t>(holds));
  ASSERT_GE(out.sizes.size(), 4U);
  for (std::size_t i = 0; i < out.sizes.size(); ++i) {
    EXPECT_LE(out.sizes[i], piece) << "write " << i << " is larger than a piece";
  }
  // The flush writes what is left after a whole piece (and a FIFO's lines
  // are written before it is read again); every other write but the last
  // is a whole piece.
  EXPECT_EQ(out.sizes[0], piece);
  const auto parts = std::count_if(out.sizes.begin(), out.sizes.end() - 1,
                                   [piece](std::size_t n) { return n != piece; });
  EXPECT_EQ(parts, c.flushes) << "a write after the flush is no whole piece";
}

const flush_case flush_cases[] = {{"BeforeAFifo", true, 2}, {"BeforeAMissingName", false, 1}};

INSTANTIATE_TEST_SUITE_P(Pipes, Flush, testing::ValuesIn(flush_cases),
                         [](const auto &info) { return std::string(info.param.id); });

}  // namespace

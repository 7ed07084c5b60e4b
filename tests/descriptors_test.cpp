// Nothing is left open at exit: every descriptor the program opens (an
// input, the pipe size limit it reads, the terminal it clears) is closed
// again, whatever the name given turns out to be. strace logs every call
// that makes or closes a descriptor.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/run.h"
#include "support/tty.h"

namespace {

// The descriptors opened and not closed, with the call that made each.
std::map<int, std::string> left_open(const std::string &log) {
  // With -f a line may start with the pid; a FIFO's open may be logged in
  // two parts, its result on the "resumed" line.
  const std::regex made(
      R"(^(?:\d+ +)?(?:<\.\.\. )?(open|openat|creat|dup|dup2|dup3|fcntl|fcntl64|pipe|pipe2)\b.* = (\d+)(?: |$))");
  const std::regex closed(R"(^(?:\d+ +)?close\((\d+)\))");
  const std::regex piped(R"(^(?:\d+ +)?pipe2?\(\[(\d+), (\d+)\])");
  std::map<int, std::string> open;
  std::ifstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, piped)) {
      open[std::stoi(m[1])] = line;
      open[std::stoi(m[2])] = line;
    } else if (std::regex_search(line, m, closed)) {
      open.erase(std::stoi(m[1]));  // Linux releases it even when the close fails
    } else if (std::regex_search(line, m, made)) {
      const bool fcntl = m[1].str().rfind("fcntl", 0) == 0;
      if (!fcntl || line.find("F_DUPFD") != std::string::npos) {
        open[std::stoi(m[2])] = line;
      }
    }
  }
  return open;
}

struct fd_case {
  const char *id;
  // Makes the names in dir, from a regular file good.
  std::function<std::vector<std::string>(const std::string &dir, const std::string &good)> names;
  int status;
  bool stdout_is_input = false;  // stdout is the file given first
  bool fifo = false;             // dir/fifo is made and fed
  const char *inject = nullptr;  // strace's -e inject= for write, when given
};

void PrintTo(const fd_case &c, std::ostream *os) { *os << c.id; }

class Names : public testing::TestWithParam<fd_case> {};

const char *const trace = "trace=/^open,creat,close,/^dup,/^fcntl,/^pipe";
// A library preloaded into every program (faketime, in a reproducibility
// check of the package) keeps descriptors of its own: nibrox runs without it.
const char *const no_preload = "LD_PRELOAD";

std::string report(const std::map<int, std::string> &open) {
  std::string s;
  for (const auto &[fd, line] : open) {
    s += "\n  " + std::to_string(fd) + ": " + line;
  }
  return s;
}

bool native_binary() { return read_file(nibrox_bin()).rfind("\177ELF", 0) == 0; }

TEST_P(Names, NoneIsLeftOpenAtExit) {
  if (access("/usr/bin/strace", X_OK) != 0 || std::getenv("NIBROX_TEST_LAUNCHER") != nullptr) {
    GTEST_SKIP() << "strace traces Linux system calls";
  }
  if (!native_binary()) {
    GTEST_SKIP() << "an emulator opens descriptors of its own";
  }
  allow_tracing();
  const fd_case &c = GetParam();
  const std::string dir = temp_dir();
  const std::string good = dir + "/good";
  write_file(good, "0123456789abcdef");
  const std::string log = dir + "/log";
  const std::vector<std::string> names = c.names(dir, good);
  run_options o;
  o.program = "/bin/sh";
  // sh feeds the FIFO from a process of its own that strace does not trace.
  std::vector<std::string> args{"-c", R"(if [ -p "$1" ]; then
      ( (exec >/dev/null 2>&1; printf 0123456789abcdef >"$1") & )
    fi; shift; exec "$@")",
                                "sh", dir + "/fifo"};
  if (c.fifo) {
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
  }
  args.insert(args.end(), {"/usr/bin/strace", "-f", "-qq", "-E", no_preload, "-o", log, "-e",
                           c.inject != nullptr ? std::string(trace) + ",write" : trace});
  if (c.inject != nullptr) {
    args.insert(args.end(), {"-e", std::string("inject=") + c.inject});
  }
  args.push_back(nibrox_bin());
  args.insert(args.end(), names.begin(), names.end());
  if (c.stdout_is_input) {
    o.stdout_path = names.front().c_str();
    o.stdout_append = true;
  }
  o.timeout_ms = 10000;
  const run_result r = run(args, o);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_FALSE(r.timed_out);
  const std::map<int, std::string> open = left_open(log);
  EXPECT_TRUE(open.empty()) << "open at exit:" << report(open);
}

std::string link_to(const std::string &dir, const std::string &base, const std::string &to) {
  const std::string l = dir + "/" + base;
  EXPECT_EQ(symlink(to.c_str(), l.c_str()), 0);
  return l;
}

const fd_case fd_cases[] = {
    {"RegularFile", [](const std::string &, const std::string &g) { return std::vector{g}; }, 0},
    {"SymlinkToAFile",
     [](const std::string &d, const std::string &g) { return std::vector{link_to(d, "l", g)}; }, 0},
    {"DanglingSymlink",
     [](const std::string &d, const std::string &g) {
       return std::vector{link_to(d, "l", d + "/gone"), g};
     },
     1},
    {"SymlinkLoop",
     [](const std::string &d, const std::string &g) {
       link_to(d, "b", d + "/a");
       return std::vector{link_to(d, "a", d + "/b"), g};
     },
     1},
    {"Missing",
     [](const std::string &d, const std::string &g) {
       return std::vector{d + "/gone", g};
     },
     1},
    {"Directory",
     [](const std::string &d, const std::string &g) {
       return std::vector{d, g};
     },
     1},
    {"SymlinkToADirectory",
     [](const std::string &d, const std::string &g) {
       return std::vector{link_to(d, "l", d), g};
     },
     1},
    {"DevNull",
     [](const std::string &, const std::string &g) {
       return std::vector<std::string>{"/dev/null", g};
     },
     0},
    {"ProcFile",
     [](const std::string &, const std::string &g) {
       return std::vector<std::string>{"/proc/self/status", g};
     },
     0},
    {"ReadFails",
     [](const std::string &, const std::string &g) {
       return std::vector<std::string>{"/proc/self/mem", g};
     },
     1},
    {"Fifo",
     [](const std::string &d, const std::string &g) {
       return std::vector{d + "/fifo", g};
     },
     0, false, true},
    {"SymlinkToAFifo",
     [](const std::string &d, const std::string &g) {
       return std::vector{link_to(d, "l", d + "/fifo"), g};
     },
     0, false, true},
    // The write before the FIFO's next read fails: the FIFO is closed all the same.
    {"FifoAfterAWriteFails",
     [](const std::string &d, const std::string &) { return std::vector{d + "/fifo"}; }, 1, false,
     true, "write:error=EIO:when=2"},
    {"StdoutItself",
     [](const std::string &d, const std::string &g) {
       write_file(d + "/out", "x");
       return std::vector{d + "/out", g};
     },
     1, true},
};

INSTANTIATE_TEST_SUITE_P(Descriptors, Names, testing::ValuesIn(fd_cases),
                         [](const auto &info) { return std::string(info.param.id); });

// On a terminal the clear opens it once more, as /dev/tty; a background job
// opens it too, to find it must not clear.
class TerminalJob : public testing::TestWithParam<bool> {};

TEST_P(TerminalJob, TheTerminalOpenedIsClosed) {
  if (access("/usr/bin/strace", X_OK) != 0 || std::getenv("NIBROX_TEST_LAUNCHER") != nullptr) {
    GTEST_SKIP() << "strace traces Linux system calls";
  }
  if (!native_binary()) {
    GTEST_SKIP() << "an emulator opens descriptors of its own";
  }
  allow_tracing();
  const bool background = GetParam();
  const std::string dir = temp_dir();
  const std::string f = dir + "/data";
  const std::string log = dir + "/log";
  write_file(f, "0123456789abcdef");
  std::vector<std::string> tracer{
      "/usr/bin/strace", "-f", "-qq", "-E", no_preload, "-o", log, "-e", trace};
  if (background) {
    // A shell with job control starts it as a job of its own, not the
    // terminal's foreground one.
    tracer.insert(tracer.begin(), {"/bin/sh", "-c", R"(set -m; "$@" & wait $!)", "sh"});
  }
  const tty_run r = run_on_tty({f}, nullptr, true, tracer);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.screen.find('\x1b') != std::string::npos, !background) << r.screen;
  EXPECT_NE(read_file(log).find("\"/dev/tty\""), std::string::npos) << "the terminal is not opened";
  const std::map<int, std::string> open = left_open(log);
  EXPECT_TRUE(open.empty()) << "open at exit:" << report(open);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, TerminalJob, testing::Values(false, true),
                         [](const auto &info) {
                           return std::string(info.param ? "Background" : "Foreground");
                         });

}  // namespace

// Terminals and devices, as strace sees them: stdout on a terminal or a
// device is written whenever the next line would pass 64 KiB, never in the
// larger pieces of a pipe or a file; a device read as input is read in
// blocks of 64 KiB, as it is no pipe to ask what it holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "compare.h"
#include "reference.h"
#include "run.h"
#include "tty.h"

namespace {

// The sizes asked of every write (or read) strace logged, in order, on
// descriptor fd (any, when -1). With -f a line may start with the pid.
std::vector<std::size_t> sizes_asked(const std::string &log, const char *call, int fd) {
  const std::regex line_re(std::string(R"(^(?:\d+ +)?)") + call + R"(\((\d+), .*, (\d+)\) += )");
  std::vector<std::size_t> sizes;
  std::ifstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, line_re) && (fd < 0 || std::stoi(m[1]) == fd)) {
      sizes.push_back(std::stoul(m[2]));
    }
  }
  return sizes;
}

bool can_trace() {
  return access("/usr/bin/strace", X_OK) == 0 && std::getenv("NIBROX_TEST_LAUNCHER") == nullptr;
}

constexpr std::size_t stream_cap = 64 * 1024;
constexpr std::size_t line_reserve = 8 * 1024;  // the most one line or name part reserves

struct sink_case {
  const char *id;
  const char *device;  // stdout opened on this device; null: the terminal itself
};

void PrintTo(const sink_case &c, std::ostream *os) { *os << c.id; }

class Streams : public testing::TestWithParam<sink_case> {};

TEST_P(Streams, WrittenBeforePassing64KiB) {
  if (!can_trace()) {
    GTEST_SKIP() << "strace traces Linux system calls";
  }
  allow_tracing();
  const sink_case &c = GetParam();
  const std::string dir = temp_dir();
  const std::string f = dir + "/data";
  const std::string log = dir + "/log";
  // About 1.4 MB of dump: some twenty flushes.
  const std::string data = random_bytes(300007, 51);
  write_file(f, data);
  const std::vector<std::string> strace{"/usr/bin/strace", "-f", "-qq", "-s", "0", "-e",
                                        "trace=write",     "-o", log};
  int status = -1;
  if (c.device == nullptr) {
    const std::string clear = "\x1b[H\x1b[2J";
    const tty_run r = run_on_tty({f}, nullptr, true, strace);
    EXPECT_TRUE(same_text(r.screen, clear + header(f) + dump_of(data)));
    status = r.status;
  } else {
    run_options o;
    o.program = strace[0].c_str();
    o.stdout_path = c.device;
    std::vector<std::string> args(strace.begin() + 1, strace.end());
    args.insert(args.end(), {nibrox_bin(), f});
    const run_result r = run(args, o);
    EXPECT_EQ(r.err, "");
    status = r.status;
  }
  EXPECT_EQ(status, 0);
  const std::vector<std::size_t> sizes = sizes_asked(log, "write", 1);
  ASSERT_GE(sizes.size(), 3U);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_LE(sizes[i], stream_cap) << "write " << i << " passes 64 KiB";
    if (i + 1 < sizes.size()) {
      EXPECT_GT(sizes[i], stream_cap - line_reserve) << "write " << i << " is flushed early";
    }
  }
}

const sink_case sink_cases[] = {
    {"Terminal", nullptr},
    {"DevNull", "/dev/null"},
    {"DevZero", "/dev/zero"},
};

INSTANTIATE_TEST_SUITE_P(Devices, Streams, testing::ValuesIn(sink_cases),
                         [](const auto &info) { return std::string(info.param.id); });

struct input_case {
  const char *id;
  const char *device;
  int reads;  // the read that strace makes find the end (0: the device's own end)
};

void PrintTo(const input_case &c, std::ostream *os) { *os << c.id; }

class Inputs : public testing::TestWithParam<input_case> {};

TEST_P(Inputs, ReadIn64KiBBlocks) {
  if (!can_trace()) {
    GTEST_SKIP() << "strace traces Linux system calls";
  }
  allow_tracing();
  const input_case &c = GetParam();
  const std::string log = temp_dir() + "/log";
  std::vector<std::string> args{"-f", "-qq", "-s",     "0",  "-o",
                                log,  "-P",  c.device, "-e", "trace=read"};
  if (c.reads > 0) {
    args.insert(args.end(), {"-e", "inject=read:retval=0:when=" + std::to_string(c.reads)});
  }
  args.insert(args.end(), {nibrox_bin(), c.device});
  run_options o;
  o.program = "/usr/bin/strace";
  const run_result r = run(args, o);
  const std::size_t read = c.reads > 0 ? static_cast<std::size_t>(c.reads - 1) * stream_cap : 0;
  EXPECT_TRUE(same_text(r.out, header(c.device) + dump_of(std::string(read, '\0'))));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::vector<std::size_t> sizes = sizes_asked(log, "read", -1);
  ASSERT_EQ(sizes.size(), static_cast<std::size_t>(c.reads > 0 ? c.reads : 1));
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(sizes[i], stream_cap) << "read " << i;
  }
}

const input_case input_cases[] = {
    {"DevZeroEndedAfterFourBlocks", "/dev/zero", 5},
    {"DevNull", "/dev/null", 0},
};

INSTANTIATE_TEST_SUITE_P(Devices, Inputs, testing::ValuesIn(input_cases),
                         [](const auto &info) { return std::string(info.param.id); });

// The Windows build under Wine (the launcher): Wine's trace of NtWriteFile
// (its file channel, on the program's stderr) shows the length asked of
// each write. Into a file, whole 128 KiB pieces on 128 KiB boundaries of the
// file; into a pipe, whose size a Windows program leaves as it is, pieces
// flushed before they pass 64 KiB. Only the last write is shorter.
struct wine_case {
  const char *id;
  const char *script;  // for sh -c: $0 is the output file, the rest runs nibrox
  std::size_t old;     // bytes the shell writes into the file first
  bool to_file;        // stdout is the file, else the test's pipe
};

void PrintTo(const wine_case &c, std::ostream *os) { *os << c.id; }

class Wine : public testing::TestWithParam<wine_case> {};

TEST_P(Wine, WritesFitWhatStdoutIs) {
  const char *launcher = std::getenv("NIBROX_TEST_LAUNCHER");
  if (launcher == nullptr || std::string(launcher).find("wine") == std::string::npos) {
    GTEST_SKIP() << "the Windows build under Wine";
  }
  const wine_case &c = GetParam();
  const std::string dir = temp_dir();
  const std::string f = dir + "/data";
  const std::string out = dir + "/out";
  const std::string data = random_bytes(300007, 61);
  write_file(f, data);
  run_options o;
  o.program = "/bin/sh";
  std::vector<std::string> args{"-c", c.script, out};
  const std::vector<std::string> names{f};
  for (char *a : nibrox_argv(names)) {
    if (a != nullptr) {
      args.emplace_back(a);
    }
  }
  // Wine's other channels, kept quiet by the caller's WINEDEBUG, stay so.
  const char *before = std::getenv("WINEDEBUG");
  const std::string kept = before != nullptr ? before : "";
  setenv("WINEDEBUG", "-all,trace+file", 1);
  const run_result r = run(args, o);
  if (before != nullptr) {
    setenv("WINEDEBUG", kept.c_str(), 1);
  } else {
    unsetenv("WINEDEBUG");
  }
  EXPECT_EQ(r.status, 0);
  const std::string got = c.to_file ? read_file(out).substr(c.old) : r.out;
  EXPECT_TRUE(same_text(got, header(f) + dump_of(data)));

  // "NtWriteFile (handle,event,apc,apc_user,io_status,buffer,length,offset,key)"
  const std::regex call(R"(:NtWriteFile \((0x[0-9a-f]+),(?:[^,]*,){5}0x([0-9a-f]+),)");
  std::vector<std::size_t> sizes;
  std::string handle;
  for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), call);
       it != std::sregex_iterator(); ++it) {
    handle = handle.empty() ? (*it)[1].str() : handle;
    EXPECT_EQ((*it)[1].str(), handle) << "nibrox writes only stdout";
    sizes.push_back(std::stoul((*it)[2].str(), nullptr, 16));
  }
  ASSERT_GE(sizes.size(), 3U) << "no trace of the writes";
  constexpr std::size_t file_piece = 128 * 1024;
  std::size_t at = c.old;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    at += sizes[i];
    EXPECT_LE(sizes[i], c.to_file ? file_piece : stream_cap) << "write " << i;
    if (i + 1 == sizes.size()) {
      continue;
    }
    if (c.to_file) {
      EXPECT_EQ(at % file_piece, 0U) << "write " << i << " of " << sizes[i] << " bytes";
    } else {
      EXPECT_GT(sizes[i], stream_cap - line_reserve) << "write " << i << " is flushed early";
    }
  }
}

const wine_case wine_cases[] = {
    {"IntoANewFile", R"(exec "$@" >"$0")", 0, true},
    // Wine cannot tell a Linux descriptor opened for appending from one that
    // is not: the file is written at 100 here, after the shell's own bytes.
    {"IntoAFileAt100", R"({ printf "%100s" ""; exec "$@"; } >"$0")", 100, true},
    {"IntoAPipe", R"(exec "$@")", 0, false},
};

INSTANTIATE_TEST_SUITE_P(Windows, Wine, testing::ValuesIn(wine_cases),
                         [](const auto &info) { return std::string(info.param.id); });

}  // namespace

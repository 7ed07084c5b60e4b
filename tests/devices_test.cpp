// Terminals and devices, as strace sees them: stdout on a terminal or a
// device is written whenever the next line would pass 64 KiB, never in the
// larger pieces of a pipe or a file; a device read as input is read in
// blocks of 64 KiB, as it is no pipe to ask what it holds; and what is
// formatted is written out before an open that may wait.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/compare.h"
#include "support/reference.h"
#include "support/run.h"
#include "support/tty.h"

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
  // Each write ends a line, as a user reading the terminal sees whole lines.
  const std::string want = header(f) + dump_of(data);
  std::size_t at = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    at += sizes[i];
    EXPECT_LE(sizes[i], stream_cap) << "write " << i << " passes 64 KiB";
    ASSERT_LE(at, want.size());
    EXPECT_EQ(want[at - 1], '\n') << "write " << i << " ends inside a line";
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

// A device given as input is read as a stream: before each read, which may
// wait, everything formatted so far is written out, ending on a line. Into a
// file that is no whole piece, as the file's own writes are.
TEST(Devices, RandomInputIsWrittenOutBeforeEachRead) {
  if (!can_trace()) {
    GTEST_SKIP() << "strace traces Linux system calls";
  }
  allow_tracing();
  const std::string dir = temp_dir();
  const std::string out = dir + "/out";
  const std::string log = dir + "/log";
  const char *dev = "/dev/urandom";
  run_options o;
  o.program = "/usr/bin/strace";
  o.stdout_path = out.c_str();
  const run_result r =
      run({"-f", "-qq", "-s", "0", "-o", log, "-P", dev, "-P", out, "-e", "trace=read,write", "-e",
           "inject=read:retval=0:when=4", nibrox_bin(), dev},
          o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string got = read_file(out);
  EXPECT_EQ(got.rfind(header(dev), 0), 0U);
  // "read(3, ..., 65536) = 65536" or "write(1, ..., 4096) = 4096", in order.
  const std::regex call(R"(^(?:\d+ +)?(read|write)\(\d+, .*\) += (\d+))");
  std::ifstream lines(log);
  std::size_t written = 0;
  int reads = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, call)) {
      continue;
    }
    if (m[1] == "write") {
      written += std::stoul(m[2]);
      continue;
    }
    if (reads++ > 0) {
      ASSERT_GT(written, 0U) << "nothing written before read " << reads;
      ASSERT_LE(written, got.size());
      EXPECT_EQ(got[written - 1], '\n') << "read " << reads << " after " << written << " bytes";
    }
  }
  EXPECT_EQ(reads, 4);
  EXPECT_EQ(written, got.size());
}

// Into a file, what is formatted is written out before an open that may wait
// (a device's, a FIFO's: a serial line waits for its carrier), and not before
// a regular file's, whatever name leads to it.
struct open_case {
  const char *id;
  std::string (*name)(const std::string &dir, const std::string &good);
  std::size_t writes;  // made before the open
};

void PrintTo(const open_case &c, std::ostream *os) { *os << c.id; }

class Opens : public testing::TestWithParam<open_case> {};

TEST_P(Opens, WrittenOutFirstOnlyIfTheOpenMayWait) {
  if (!can_trace()) {
    GTEST_SKIP() << "strace traces Linux system calls";
  }
  allow_tracing();
  const open_case &c = GetParam();
  const std::string dir = temp_dir();
  const std::string good = dir + "/good";
  const std::string out = dir + "/out";
  const std::string log = dir + "/log";
  const std::string data = "0123456789abcdef";
  write_file(good, data);
  const std::string name = c.name(dir, good);
  run_options o;
  o.program = "/usr/bin/strace";
  o.stdout_path = out.c_str();
  const run_result r = run({"-f", "-qq", "-s", "0", "-o", log, "-e", "trace=openat,open,write",
                            nibrox_bin(), good, name},
                           o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string want = name == "/dev/null" ? "" : dump_of(data);
  EXPECT_EQ(read_file(out), header(good) + dump_of(data) + header(name) + want);
  std::ifstream lines(log);
  std::size_t writes = 0;
  bool opened = false;
  for (std::string line; !opened && std::getline(lines, line);) {
    opened = line.find("\"" + name + "\"") != std::string::npos;
    writes += !opened && std::regex_search(line, std::regex(R"(^(?:\d+ +)?write\(1,)"));
  }
  ASSERT_TRUE(opened) << name << " is not opened";
  EXPECT_EQ(writes, c.writes);
}

const open_case open_cases[] = {
    {"DevNull", [](const std::string &, const std::string &) { return std::string("/dev/null"); },
     1},
    {"RegularFile", [](const std::string &, const std::string &g) { return g; }, 0},
    {"SymlinkToAFile",
     [](const std::string &d, const std::string &g) {
       std::string l = d + "/link";
       EXPECT_EQ(symlink(g.c_str(), l.c_str()), 0);
       return l;
     },
     0},
};

INSTANTIATE_TEST_SUITE_P(Devices, Opens, testing::ValuesIn(open_cases),
                         [](const auto &info) { return std::string(info.param.id); });

}  // namespace

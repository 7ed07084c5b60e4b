// Where the output lands in a regular file: every write ends on a 128 KiB
// boundary of the file, whatever the file held and wherever it was opened,
// and after a flush in the middle of the run too. Only the last write, and
// the writes made before something that may wait (the open of a name that
// is no regular file, the read of a live input), end elsewhere. Seen through
// strace, with the bytes the file holds afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/compare.h"
#include "support/reference.h"
#include "support/run.h"

namespace {

constexpr std::size_t piece = 128 * 1024;

// The name dumped between two regular files.
enum class middle {
  none,     // only the two files
  missing,  // a name that does not open: stat fails, so its open may wait
  device,   // /dev/null: its open and read may wait, and it is empty
  fifo,     // a FIFO fed 96 bytes by a writer that then leaves
};

struct placement_case {
  const char *id;
  // For sh -c: $out is the output file; $T "$@" runs nibrox under strace.
  const char *script;
  std::size_t old;     // bytes in the output file before the run
  const char *before;  // what the script writes at the start of the file before nibrox
  bool truncates;      // the redirection empties the file
  bool appends;        // O_APPEND: the output goes after the old bytes
  middle mid;
};

void PrintTo(const placement_case &c, std::ostream *os) { *os << c.id; }

// base with s written over it from at, growing it where s passes its end.
std::string overlay(std::string base, std::size_t at, const std::string &s) {
  if (base.size() < at + s.size()) {
    base.resize(at + s.size());
  }
  base.replace(at, s.size(), s);
  return base;
}

struct write_call {
  std::size_t end;  // where in the file it ended
  std::size_t size;
};

// The writes into the file out in an strace -y log, from start: write()
// moves on from where the last one ended, pwrite64() says where it goes.
// By the file's name, not the descriptor's number: under Wine the program
// writes through a descriptor of Wine's.
std::vector<write_call> writes_in(const std::string &log, const std::string &out,
                                  std::size_t start) {
  std::ifstream lines(log);
  const std::regex call(R"((write|pwrite64)\(\d+<([^>]*)>, .*?, (\d+)(?:, (\d+))?\) += (-?\d+))");
  std::vector<write_call> calls;
  std::size_t pos = start;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, call) || m[2] != out || std::stol(m[5]) <= 0) {
      continue;
    }
    const auto n = static_cast<std::size_t>(std::stol(m[5]));
    if (m[1] == "pwrite64") {
      calls.push_back({std::stoul(m[4]) + n, n});
    } else {
      pos += n;
      calls.push_back({pos, n});
    }
  }
  return calls;
}

// Into a regular file the output goes in whole 128 KiB pieces that start and
// end on 128 KiB boundaries of the file: the first one fills up to the first
// boundary after where the file was opened, and only the last is shorter.
TEST(Placement, WritesIntoAFileEndOn128KiBBoundaries) {
  if (access("/usr/bin/strace", X_OK) != 0) {
    GTEST_SKIP() << "strace is not installed";
  }
  allow_tracing();
  const std::string dir = temp_dir();
  const std::string in = dir + "/data";
  const std::string out = dir + "/out";
  const std::string log = dir + "/log";
  const std::string data = random_bytes(300007, 23);
  write_file(in, data);
  const std::size_t old = 100;
  write_file(out, std::string(old, 'x'));
  run_options o;
  o.program = "/bin/sh";
  const std::string trace = "strace -f -qq -e trace=write -o \"$log\" ";
  const run_result r = run(
      shell_args(("log=" + dir + "/log; " + trace + R"("$@" >>"$out")").c_str(), out, in, {in}), o);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(read_file(out) == std::string(old, 'x') + header(in) + dump_of(data));

  std::ifstream lines(log);
  const std::regex write_call(R"(write\(1, .*\) = (\d+)$)");
  std::vector<std::size_t> sizes;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, write_call)) {
      sizes.push_back(std::stoul(m[1]));
    }
  }
  ASSERT_GE(sizes.size(), 3U);
  std::size_t at = old;
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
    at += sizes[i];
    EXPECT_LE(sizes[i], piece) << "write " << i;
    EXPECT_EQ(at % piece, 0U) << "write " << i << " of " << sizes[i] << " bytes";
  }
  EXPECT_LE(sizes.back(), piece);
}

class Files : public testing::TestWithParam<placement_case> {};

TEST_P(Files, EveryWriteEndsOnABoundaryOfTheFile) {
  if (access("/usr/bin/strace", X_OK) != 0) {
    GTEST_SKIP() << "strace is not installed";
  }
  const placement_case &c = GetParam();
  if (std::getenv("NIBROX_TEST_LAUNCHER") != nullptr) {
    if (c.appends) {
      GTEST_SKIP() << "Wine reports the position of a Linux O_APPEND descriptor as 0, not its "
                      "end: the Windows program cannot see where its output starts";
    }
    if (c.mid == middle::fifo || c.mid == middle::device) {
      GTEST_SKIP() << "Wine opens a Linux FIFO without waiting for a writer, and /dev/null is "
                      "a Linux name";
    }
  }
  allow_tracing();
  const std::string dir = temp_dir();
  const std::string first = dir + "/first";
  const std::string second = dir + "/second";
  const std::string out = dir + "/out";
  const std::string log = dir + "/log";
  // Some 900 KB of dump each: several pieces, and a remainder.
  const std::string a = random_bytes(200003, 31);
  const std::string b = random_bytes(200009, 32);
  const std::string fed = random_bytes(96, 33);  // six whole groups: no short line
  write_file(first, a);
  write_file(second, b);
  const std::string old = random_bytes(c.old, 34);
  write_file(out, old);

  std::vector<std::string> names{first};
  std::string dump = header(first) + dump_of(a);
  std::set<std::size_t> flushes;  // where in the output a write may end before a wait
  std::string feeder;
  int status = 0;
  if (c.mid != middle::none) {
    std::string name;
    switch (c.mid) {
      case middle::missing:
        name = dir + "/missing";
        break;
      case middle::device:
        name = "/dev/null";
        break;
      case middle::fifo:
        name = dir + "/fifo";
        ASSERT_EQ(mkfifo(name.c_str(), 0644), 0);
        write_file(dir + "/fed", fed);
        // Off the run's pipes while its open waits, and no child of strace's.
        feeder = "( (exec >/dev/null 2>&1; cat \"" + dir + "/fed\" >\"" + name + "\") & ); ";
        break;
      case middle::none:
        break;
    }
    names.push_back(name);
    dump += header(name);
    flushes.insert(dump.size());
    if (c.mid == middle::missing) {
      dump += "Error:fopen  " + name + "\n ";
      status = 1;
    } else if (c.mid == middle::fifo) {
      dump += dump_of(fed);
      flushes.insert(dump.size());  // before the read that finds the end
    }
  }
  names.push_back(second);
  dump += header(second) + dump_of(b);

  std::vector<std::string> args{
      "-c",
      "out=$1; shift; T=\"strace -f -qq -y -s 0 -e trace=write,pwrite64 -e signal=none -o " + log +
          "\"; " + feeder + c.script,
      "sh", out};
  for (char *arg : nibrox_argv(names)) {
    if (arg != nullptr) {
      args.emplace_back(arg);
    }
  }
  run_options o;
  o.program = "/bin/sh";
  o.timeout_ms = 20000;
  const run_result r = run(args, o);
  if (c.mid == middle::fifo) {
    // A writer still waiting for a reader (a broken run never opened the
    // FIFO) gets one, and goes.
    const int fd = open(names[1].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
    }
  }
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.err, "");

  const std::size_t start = c.appends ? old.size() : std::string(c.before).size();
  const std::string want = overlay(overlay(c.truncates ? "" : old, 0, c.before), start, dump);
  EXPECT_TRUE(same_text(read_file(out), want));

  const std::vector<write_call> calls =
      writes_in(log, std::filesystem::canonical(out).string(), start);
  ASSERT_GE(calls.size(), 3U);
  std::set<std::size_t> allowed;
  for (const std::size_t f : flushes) {
    allowed.insert(start + f);
  }
  for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
    EXPECT_LE(calls[i].size, piece) << "write " << i;
    EXPECT_TRUE(calls[i].end % piece == 0 || allowed.count(calls[i].end) != 0)
        << "write " << i << " of " << calls[i].size << " bytes ends at " << calls[i].end
        << ", output from " << start;
  }
  EXPECT_EQ(calls.back().end, start + dump.size()) << "the last write ends the output";
}

// Odd sizes: neither a multiple of 128 KiB nor of 64 KiB, nor the same
// remainder for both.
constexpr std::size_t above_64k = 65536 + 100;
constexpr std::size_t above_128k = 131072 + 70000;
constexpr std::size_t longer = 3000077;  // longer than the output

const placement_case placement_cases[] = {
    {"AppendedAbove64KiB", R"($T "$@" >>"$out")", above_64k, "", false, true, middle::none},
    {"AppendedAbove128KiB", R"($T "$@" >>"$out")", above_128k, "", false, true, middle::none},
    // Read-write without O_APPEND: the output starts where the descriptor
    // stands, not at the end of the longer file.
    {"InPlaceOverALongerFile", R"($T "$@" 1<>"$out")", longer, "", false, false, middle::none},
    {"InPlaceAfterOtherOutput", R"({ printf abc; $T "$@"; } 1<>"$out")", longer, "abc", false,
     false, middle::none},
    // A flush in the middle of the run, then pieces on boundaries again.
    {"FlushBeforeAMissingName", R"($T "$@" >"$out")", 5000, "", true, false, middle::missing},
    {"FlushBeforeADeviceAppended", R"($T "$@" >>"$out")", above_64k, "", false, true,
     middle::device},
    {"FlushesAroundAFifoInPlace", R"({ printf abc; $T "$@"; } 1<>"$out")", longer, "abc", false,
     false, middle::fifo},
};

INSTANTIATE_TEST_SUITE_P(Placement, Files, testing::ValuesIn(placement_cases),
                         [](const auto &info) { return std::string(info.param.id); });

}  // namespace

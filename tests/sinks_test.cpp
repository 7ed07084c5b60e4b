// The same bytes on every kind of standard output: a pipe, a new file, an
// emptied one, a file appended to or written in place at an offset that is
// no page multiple, live input into a file; and into a regular file every
// write but the last ends on a 128 KiB boundary of the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "reference.h"
#include "run.h"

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

// sh with the script, the output file, the data file and then what runs nibrox.
std::vector<std::string> shell_args(const char *script, const std::string &out,
                                    const std::string &data, const std::vector<std::string> &tail) {
  std::vector<std::string> args{"-c", std::string("out=$1 in=$2; shift 2; ") + script, "sh", out,
                                data};
  for (char *a : nibrox_argv({})) {
    if (a != nullptr) {
      args.emplace_back(a);
    }
  }
  args.insert(args.end(), tail.begin(), tail.end());
  return args;
}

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

// Into a regular file the output goes in whole 128 KiB pieces that start and
// end on 128 KiB boundaries of the file: the first one fills up to the first
// boundary after where the file was opened, and only the last is shorter.
TEST(Stdout, WritesIntoAFileEndOn128KiBBoundaries) {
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
  constexpr std::size_t piece = 128 * 1024;
  std::size_t at = old;
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
    at += sizes[i];
    EXPECT_LE(sizes[i], piece) << "write " << i;
    EXPECT_EQ(at % piece, 0U) << "write " << i << " of " << sizes[i] << " bytes";
  }
  EXPECT_LE(sizes.back(), piece);
}

}  // namespace

// The end of a dump: data that ends inside a run of equal lines shows the
// run's last group after the "*", so the length of the data can be read off
// the dump, whatever the input is and however it is read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/run.h"

namespace {

enum class how {
  file,        // a regular file
  sparse,      // the data at its start, then a hole to size
  fifo,        // a FIFO fed by a writer
  missing,     // a name that does not exist
  read_fails,  // a regular file whose second read fails (strace)
};

struct input {
  how kind;
  std::string data;
  std::int64_t size = 0;  // of a sparse file
};

struct tail_case {
  const char *id;
  std::vector<input> inputs;
  std::vector<std::string> dumps;  // what follows each header; "" for an error line
  int status = 0;
};

void PrintTo(const tail_case &c, std::ostream *os) { *os << c.id; }

const std::string A = "ABCDEFGHIJKLMNOP";
const std::string B = "bbbbbbbbbbbbbbbb";
const std::string lineA = "    41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50  ABCDEFGHIJKLMNOP\n";
const std::string lineB = "    62 62 62 62 62 62 62 62 62 62 62 62 62 62 62 62  bbbbbbbbbbbbbbbb\n";
const std::string zeros = "    00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  ................\n";
const std::int64_t mib = std::int64_t{1} << 20;

std::string times(const std::string &s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) {
    r += s;
  }
  return r;
}

const tail_case cases[] = {
    {"ThirtyTwoZeros", {{how::file, std::string(32, '\0')}}, {"0000" + zeros + "*\n0010" + zeros}},
    {"FortyEightZeros", {{how::file, std::string(48, '\0')}}, {"0000" + zeros + "*\n0020" + zeros}},
    {"OneMibOfZeros", {{how::file, std::string(mib, '\0')}}, {"0000" + zeros + "*\nffff0" + zeros}},
    {"TwoEqualGroups", {{how::file, A + A}}, {"0000" + lineA + "*\n0010" + lineA}},
    {"RunAfterOtherData",
     {{how::file, B + A + times(B, 5)}},
     {"0000" + lineB + "0010" + lineA + "0020" + lineB + "*\n0060" + lineB}},
    {"SparseEndingInAHole",
     {{how::sparse, "hola", mib}},
     {"0000    68 6f 6c 61 00 00 00 00 00 00 00 00 00 00 00 00  hola............\n"
      "0010" +
      zeros + "*\nffff0" + zeros}},
    {"PipeEndingInARepeat",
     {{how::fifo, B + times(A, 3)}},
     {"0000" + lineB + "0010" + lineA + "*\n0030" + lineA}},
    {"SeveralFilesThenAMissingOne",
     {{how::file, std::string(32, '\0')},
      {how::fifo, times(A, 4)},
      {how::sparse, "", 3 * mib + 32},
      {how::missing, ""}},
     {"0000" + zeros + "*\n0010" + zeros, "0000" + lineA + "*\n0030" + lineA,
      "0000" + zeros + "*\n300010" + zeros, ""},
     1},
    {"ReadErrorAfterAFold",
     {{how::read_fails, times(A, 3)}},
     {"0000" + lineA + "*\n0020" + lineA},
     1},
};

class Runs : public testing::TestWithParam<tail_case> {};

TEST_P(Runs, LastGroupOfARunThatEndsTheDataShows) {
  const tail_case &c = GetParam();
  const std::string dir = temp_dir();
  std::vector<std::string> names;
  std::vector<std::thread> writers;
  std::string expected;
  run_options o;
  for (std::size_t i = 0; i < c.inputs.size(); ++i) {
    const input &in = c.inputs[i];
    const std::string name = dir + "/in" + std::to_string(i);
    names.push_back(name);
    std::string dump = c.dumps[i];
    switch (in.kind) {
      case how::file:
        write_file(name, in.data);
        break;
      case how::sparse: {
        write_file(name, in.data);
        ASSERT_EQ(truncate(name.c_str(), in.size), 0);
        break;
      }
      case how::fifo:
        ASSERT_EQ(mkfifo(name.c_str(), 0644), 0);
        writers.emplace_back([name, data = in.data] {
          const int fd = open(name.c_str(), O_WRONLY);
          EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
          close(fd);
        });
        break;
      case how::missing:
        dump = "Error:fopen  " + name + "\n ";
        break;
      case how::read_fails:
        if (access("/usr/bin/strace", X_OK) != 0) {
          GTEST_SKIP() << "strace is not installed";
        }
        write_file(name, in.data);
        allow_tracing();
        o.program = "/usr/bin/strace";
        names.insert(names.begin(), {"-qq", "-o", "/dev/null", "-P", name, "-e", "trace=read", "-e",
                                     "inject=read:error=EIO:when=2", nibrox_bin()});
        dump += "Error:fread  " + name + "\n ";
        break;
    }
    expected += header(name) + dump;
  }
  const run_result r = run(names, o);
  for (auto &w : writers) {
    w.join();
  }
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Tail, Runs, testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.id); });

}  // namespace

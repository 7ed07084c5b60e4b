// Standard output redirected onto an input: the file stdout is, named as an
// input, is refused and the run goes on; a file numbered alike on another
// file system is no such file, and is dumped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/reference.h"
#include "support/run.h"

namespace {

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

}  // namespace

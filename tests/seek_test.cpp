// Hole finding when a seek fails: whichever of its lseek calls strace fails
// (the SEEK_DATA or SEEK_HOLE that looks for the data, the seek back to
// where reading goes on, the seek past a hole that ends the file), with an
// error other than ENXIO, the file is read on from where it should be, and
// the dump is the dump of the file's bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>

#include "support/compare.h"
#include "support/reference.h"
#include "support/run.h"

namespace {

constexpr off_t mib = off_t{1} << 20;

// A hole, data from inside the second page, a hole, data at an odd offset
// past 1 MiB, and a hole to the end with a short last group. Hole finding
// makes eight lseek calls on it: for each island SEEK_DATA, SEEK_HOLE and
// the seek back to the data, then SEEK_DATA past the last one (ENXIO) and
// the seek to the end.
std::string make_islands(const std::string &path) {
  const std::string first = std::string(20, 'A') + random_bytes(3000, 51);
  const std::string second = random_bytes(70000, 52);
  const off_t size = 3 * mib + 37;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(ftruncate(fd, size), 0);
  EXPECT_EQ(pwrite(fd, first.data(), first.size(), 5000), static_cast<ssize_t>(first.size()));
  EXPECT_EQ(pwrite(fd, second.data(), second.size(), mib + 3), static_cast<ssize_t>(second.size()));
  close(fd);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::copy(first.begin(), first.end(), bytes.begin() + 5000);
  std::copy(second.begin(), second.end(), bytes.begin() + mib + 3);
  return bytes;
}

// True when the file system holding path reports its first hole.
bool has_holes(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY);
  const bool holes = fd >= 0 && lseek(fd, 0, SEEK_DATA) > 0;
  close(fd);
  return holes;
}

// strace's when=: the one lseek call that fails, or from which on all do.
const std::string calls[] = {"1", "2", "3", "4", "5", "6", "7", "8", "1+", "4+", "7+"};
const std::string errors[] = {"EINVAL", "EIO"};

class Seeking : public testing::TestWithParam<std::tuple<std::string, std::string>> {};

TEST_P(Seeking, ReadingGoesOnWhereItShould) {
  if (access("/usr/bin/strace", X_OK) != 0) {
    GTEST_SKIP() << "strace is not installed";
  }
  if (std::getenv("NIBROX_TEST_LAUNCHER") != nullptr) {
    GTEST_SKIP() << "strace injects faults into Linux system calls";
  }
  const auto &[when, error] = GetParam();
  const std::string f = temp_dir() + "/islands";
  const std::string bytes = make_islands(f);
  if (!has_holes(f)) {
    GTEST_SKIP() << "the file system of " << f << " reports no holes, so no seek looks for one";
  }
  allow_tracing();
  run_options o;
  o.program = "/usr/bin/strace";
  o.timeout_ms = 20000;
  // _llseek is how a 32-bit build seeks.
  const run_result r =
      run({"-qq", "-o", "/dev/null", "-P", f, "-e", "trace=lseek,_llseek", "-e",
           "inject=lseek,_llseek:error=" + error + ":when=" + when, nibrox_bin(), f},
          o);
  EXPECT_TRUE(same_text(r.out, header(f) + dump_of(bytes)));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Holes, Seeking,
                         testing::Combine(testing::ValuesIn(calls), testing::ValuesIn(errors)),
                         [](const auto &info) {
                           std::string when = std::get<0>(info.param);
                           if (when.back() == '+') {
                             when = when.substr(0, when.size() - 1) + "On";
                           }
                           return "Call" + when + "Fails" + std::get<1>(info.param);
                         });

}  // namespace

// Names that fail, and many names in one run: each bad name's header and
// error text, the exit status, and every file after it still dumped.
#include <gtest/gtest.h>
#include <linux/limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/compare.h"
#include "support/reference.h"
#include "support/run.h"

namespace {

const std::string good_bytes = "0123456789abcdef";
const std::string good_dump =
    "0000    30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef\n";

bool is_root() { return geteuid() == 0; }

// A folder every user can enter, holding a file every user can read.
struct place {
  std::string dir = temp_dir();
  std::string good = dir + "/good.bin";
  place() {
    chmod(dir.c_str(), 0755);
    write_file(good, good_bytes);
    chmod(good.c_str(), 0644);
  }
};

// A name that fails, then a good file: the bad one's text, then the good one
// dumped in full.
struct bad_name {
  const char *id;
  std::function<std::string(const place &)> make;  // returns the name
  std::string (*expect)(const std::string &name);  // what follows its header
  int status;
  bool as_nobody = false;  // run as an unprivileged user (when root)
};

std::string open_error(const std::string &name) { return "Error:fopen  " + name + "\n "; }
std::string read_error(const std::string &name) { return "Error:fread  " + name + "\n "; }
std::string nothing(const std::string &) { return ""; }

const bad_name bad_names[] = {
    {"Missing", [](const place &p) { return p.dir + "/no-such-file"; }, open_error, 1},
    {"PermissionDenied",
     [](const place &p) {
       const std::string f = p.dir + "/secret";
       write_file(f, "secret");
       // Root reads anything, so root runs the program as nobody.
       chmod(f.c_str(), is_root() ? 0600 : 0000);
       return f;
     },
     open_error, 1, true},
    {"LongerThanPathMax", [](const place &) { return std::string(PATH_MAX + 10, 'a'); }, open_error,
     1},
    // Longer than the output buffer: the header and error line go out whole
    // and in order (no two 8 KiB parts of the name are the same).
    {"LongerThanTheOutputBuffer",
     [](const place &) {
       std::string name(120000, 'n');
       for (std::size_t i = 0; i < name.size(); ++i) {
         name[i] = static_cast<char>('a' + i / 7 % 26);
       }
       return name;
     },
     open_error, 1},
    {"FormatDirectives", [](const place &p) { return p.dir + "/%n%s%x%p"; }, open_error, 1},
    {"Directory", [](const place &p) { return p.dir; }, open_error, 1},
    {"ReadFailsAtOnce", [](const place &) { return std::string("/proc/self/mem"); }, read_error, 1},
    {"DevNullIsEmpty", [](const place &) { return std::string("/dev/null"); }, nothing, 0},
};

class BadName : public testing::TestWithParam<bad_name> {};

// The binary as the user nobody runs it: a copy in p's folder, which nobody
// can reach wherever the build is. A script (the emulator's) is run where it
// is. Empty when nobody cannot run it.
std::string binary_for_nobody(const place &p) {
  std::string bin = nibrox_bin();
  if (read_file(bin).rfind("\177ELF", 0) == 0) {
    const std::string copy = p.dir + "/nibrox";
    write_file(copy, read_file(bin));
    chmod(copy.c_str(), 0755);
    bin = copy;
  }
  run_options o;
  o.program = "/usr/bin/setpriv";
  const run_result probe = run({"--reuid=65534", "--regid=65534", "--clear-groups", bin}, o);
  return probe.status == 0 ? bin : "";
}

TEST_P(BadName, IsReportedAndTheNextFileDumped) {
  const bad_name &c = GetParam();
  const place p;
  const std::string name = c.make(p);
  std::vector<std::string> args{name, p.good};
  run_options o;
  if (c.as_nobody && is_root()) {
    const std::string bin = binary_for_nobody(p);
    if (bin.empty()) {
      GTEST_SKIP() << "the user nobody cannot run " << nibrox_bin()
                   << ": a folder on its path is closed to other users";
    }
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", bin});
    o.program = "/usr/bin/setpriv";
  }
  const run_result r = run(args, o);
  EXPECT_EQ(r.out, header(name) + c.expect(name) + header(p.good) + good_dump);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Names, BadName, testing::ValuesIn(bad_names),
                         [](const auto &info) { return std::string(info.param.id); });

void PrintTo(const bad_name &c, std::ostream *os) { *os << c.id; }

TEST(Names, TwentyThousandArgumentsInOneRun) {
  const place p;
  const std::string missing = p.dir + "/gone";
  std::vector<std::string> args;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    const bool gone = i % 1000 == 999;
    const std::string &name = gone ? missing : p.good;
    args.push_back(name);
    expected += header(name) + (gone ? open_error(name) : good_dump);
  }
  run_options o;
  o.open_files_limit = 32;  // a descriptor left open per name soon runs out
  const run_result r = run(args, o);
  EXPECT_TRUE(same_text(r.out, expected));
  EXPECT_EQ(r.status, 1);
}

}  // namespace

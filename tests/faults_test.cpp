// Hostile names, special files, broken standard output, huge and growing
// files: exact output where it matters, the exit status, and that the files
// after a bad one are still dumped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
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

TEST(SpecialFiles, FifoFedInSmallWritesDumpsAsTheSameBytes) {
  const place p;
  const std::string fifo = p.dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // Repeats and odd write sizes, so groups span many short reads.
  const std::string data = random_bytes(1000, 1) + std::string(500, 'z') + random_bytes(77, 2);
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    for (std::size_t at = 0; at < data.size(); at += 7) {
      const std::size_t n = std::min<std::size_t>(7, data.size() - at);
      EXPECT_EQ(write(fd, data.data() + at, n), static_cast<ssize_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    close(fd);
  });
  const run_result r = run({fifo});
  writer.join();
  EXPECT_EQ(r.out, header(fifo) + dump_of(data));
  EXPECT_EQ(r.status, 0);
}

TEST(SpecialFiles, ProcFileOfSizeZeroIsDumped) {
  struct stat st {};
  ASSERT_EQ(stat("/proc/self/status", &st), 0);
  ASSERT_EQ(st.st_size, 0);
  const run_result r = run({"/proc/self/status"});
  // Its first line is the program's name, "Name:\tnibrox".
  const std::string first =
      header("/proc/self/status") + "0000    4e 61 6d 65 3a 09 6e 69 62 72 6f 78 0a";
  EXPECT_EQ(r.out.substr(0, first.size()), first);
  EXPECT_GT(r.out.size(), header("/proc/self/status").size() + 10 * 74);
  EXPECT_EQ(r.status, 0);
}

long rss_kib(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stol(line.substr(6));
    }
  }
  return -1;
}

TEST(SpecialFiles, EndlessInputRunsInFlatMemoryUntilKilled) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    setsid();
    execl(nibrox_bin(), nibrox_bin(), "/dev/zero", static_cast<char *>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long early = rss_kib(pid);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const long late = rss_kib(pid);
  kill(pid, SIGTERM);
  int ws = 0;
  waitpid(pid, &ws, 0);
  ASSERT_GT(early, 0);
  EXPECT_LE(late, early + 64) << "resident memory grew from " << early << " KiB";
  EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGTERM) << "it ended before it was killed";
}

TEST(Stdout, ReaderLeavingEarlyEndsTheRunThroughSigpipe) {
  run_options o;
  o.read_limit = 100;
  o.timeout_ms = 20000;
  const run_result r = run({"/dev/urandom"}, o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 128 + SIGPIPE);
}

TEST(Stdout, WithSigpipeIgnoredTheRunEndsByItself) {
  const place p;
  run_options o;
  o.read_limit = 100;
  o.ignore_sigpipe = true;
  o.timeout_ms = 20000;
  // Endless input: only stopping at the closed pipe ends it.
  const run_result r = run({"/dev/urandom", p.good}, o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error:fwrite  stdout\n");
}

TEST(Large, OffsetsPastFourGibAreRightInFlatMemory) {
  const place p;
  const std::string small = p.dir + "/small";
  write_file(small, random_bytes(1024, 3));
  const std::string sparse = p.dir + "/sparse";
  {
    const int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "hola", 4, (std::int64_t{4} << 30) + 100), 4);
    ASSERT_EQ(ftruncate(fd, std::int64_t{5} << 30), 0);
    close(fd);
  }
  const run_result base = run({small});
  const run_result r = run({sparse}, run_options{.timeout_ms = 300000});
  const std::string zeros = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  ................\n";
  EXPECT_EQ(r.out,
            header(sparse) + "0000    " + zeros + "*\n" +
                "100000060    00 00 00 00 68 6f 6c 61 00 00 00 00 00 00 00 00  ....hola........\n" +
                "100000070    " + zeros + "*\n" + "13ffffff0    " + zeros);
  EXPECT_EQ(r.status, 0);
  EXPECT_LE(r.max_rss_kib, base.max_rss_kib + 512) << "1 KiB file: " << base.max_rss_kib << " KiB";
}

TEST(Many, TwentyThousandArgumentsInOneRun) {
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

TEST(Growing, FileGrowingWhileReadShowsWhatWasRead) {
  const place p;
  const std::string f = p.dir + "/growing";
  const std::string data = random_bytes(4 << 20, 4);
  write_file(f, data.substr(0, 1 << 20));
  std::thread writer([&] {
    std::ofstream out(f, std::ios::binary | std::ios::app);
    for (std::size_t at = 1 << 20; at < data.size(); at += 4096) {
      out.write(data.data() + at, 4096);
      out.flush();
    }
  });
  const run_result r = run({f});
  writer.join();
  ASSERT_EQ(r.status, 0);
  // Random bytes never repeat a line, so the shown length follows from the
  // number of lines and the last one's byte count.
  const std::string dump = r.out.substr(header(f).size());
  const std::size_t lines = static_cast<std::size_t>(std::count(dump.begin(), dump.end(), '\n'));
  ASSERT_GT(lines, 0u);
  const std::string last = dump.substr(dump.size() - 74, 73);
  std::size_t in_last = 0;
  while (in_last < 16 && last[8 + 3 * in_last] != ' ') {
    ++in_last;
  }
  const std::size_t shown = 16 * (lines - 1) + in_last;
  EXPECT_GE(shown, std::size_t{1} << 20);
  EXPECT_TRUE(same_text(dump, dump_of(data.substr(0, shown))));
}

}  // namespace

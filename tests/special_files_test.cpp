// Files that are not plain regular files: a FIFO fed in small writes, a
// /proc file whose size says 0, endless input (run in flat memory until
// killed), and a file that grows while it is read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/compare.h"
#include "support/reference.h"
#include "support/run.h"

namespace {

TEST(SpecialFiles, FifoFedInSmallWritesDumpsAsTheSameBytes) {
  const std::string dir = temp_dir();
  const std::string fifo = dir + "/fifo";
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

TEST(SpecialFiles, FileGrowingWhileReadShowsWhatWasRead) {
  const std::string dir = temp_dir();
  const std::string f = dir + "/growing";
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

// The screen clear goes to the terminal itself, even when stdout is a file;
// names cannot drive the terminal; and a background job is never stopped by
// the clear.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "support/reference.h"
#include "support/run.h"
#include "support/tty.h"

namespace {

// Runs the program on a pseudo-terminal through run_on_tty and compares the exact bytes received
// with the expected ones. The tests cover the screen clear and the way file names show in headers
// and error lines. With an output path, r.screen holds only what went to the terminal itself and
// the file holds stdout; with nullptr both arrive in r.screen in the order written. This sequence
// homes the cursor, then erases the display, and each expected screen starts with it.
const std::string clear = "\x1b[H\x1b[2J";

TEST(Terminal, ClearReachesTheTerminalWhileStdoutIsAFile) {
  const std::string dir = temp_dir();
  const std::string f = dir + "/data.bin";
  const std::string out = dir + "/out.txt";
  write_file(f, "0123456789abcdef");
  const tty_run r = run_on_tty({f}, out.c_str());
  EXPECT_EQ(r.screen, clear);
  EXPECT_EQ(
      read_file(out),
      header(f) + "0000    30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef\n");
  EXPECT_EQ(read_file(out).find('\x1b'), std::string::npos);
  EXPECT_EQ(r.status, 0);
}

// The clear is the first write: interrupted five times in a row, it is
// made again each time, and the screen is cleared all the same.
TEST(Terminal, ClearInterruptedFiveTimesInARowStillClears) {
  if (access("/usr/bin/strace", X_OK) != 0 || std::getenv("NIBROX_TEST_LAUNCHER") != nullptr) {
    GTEST_SKIP() << "strace injects faults into Linux system calls";
  }
  allow_tracing();
  const std::string dir = temp_dir();
  const std::string f = dir + "/data.bin";
  const std::string out = dir + "/out.txt";
  write_file(f, "0123456789abcdef");
  // strace shares the pseudo-terminal with the program, so its trace goes to /dev/null; on the
  // screen it would break the exact comparison below.
  const tty_run r = run_on_tty({f}, out.c_str(), false,
                               {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                "trace=write", "-e", "inject=write:error=EINTR:when=1..5"});
  EXPECT_EQ(r.screen, clear);
  EXPECT_EQ(
      read_file(out),
      header(f) + "0000    30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef\n");
  EXPECT_EQ(r.status, 0);
}

TEST(Terminal, ClearComesBeforeTheFirstBanner) {
  const std::string f = temp_dir() + "/data.bin";
  write_file(f, "0123456789abcdef");
  const tty_run r = run_on_tty({f}, nullptr);
  // The terminal turns each newline into CR LF.
  EXPECT_EQ(r.screen.substr(0, clear.size() + 80), clear + std::string(78, '=') + "\r\n");
  // The search starts past the clear, whose own two escape bytes would otherwise match.
  EXPECT_EQ(r.screen.find('\x1b', clear.size()), std::string::npos);
}

TEST(Terminal, NoArgumentsStillClears) {
  const tty_run r = run_on_tty({}, nullptr);
  EXPECT_EQ(r.screen, clear);
  EXPECT_EQ(r.status, 0);
}

// Names that try to drive the terminal, and names that only look unusual.
struct name_case {
  const char *id;
  // Joined to the folder to create a real file, so it can hold neither a slash nor a NUL.
  std::string name;   // the part after the folder
  std::string shown;  // as it shows on a terminal
};

const name_case name_cases[] = {
    {"OscTitleWithBel", "x\x1b]2;pwned\x07\x1b[31m", "x?]2;pwned??[31m"},
    {"CsiErase", "\x1b[2Jerase", "?[2Jerase"},
    {"RawC1Csi",
     "a\x9b"
     "31m",
     "a?31m"},
    {"Utf8C1Csi",
     "b\xc2\x9b"
     "31m",
     "b?31m"},
    {"TabAndNewline", "t\tn\n", "t?n?"},
    {"Del", "d\x7f", "d?"},
    {"Utf8WithLowContinuations", "\xe2\x80\x9cquoted\xe2\x80\x9d \xe2\x82\xac",
     "\xe2\x80\x9cquoted\xe2\x80\x9d \xe2\x82\xac"},
    {"Utf8Letters", "a\xc3\xb1o \xe6\x97\xa5\xe6\x9c\xac", "a\xc3\xb1o \xe6\x97\xa5\xe6\x9c\xac"},
    {"Latin1", "a\xf1o", "a\xf1o"},
    {"CutUtf8", "c\xe2\x80", "c\xe2?"},
    // A control byte in the third or fourth place breaks the sequence: its
    // lead byte stays, the bytes from 80 to 9F (raw C1 controls) and the
    // control show as "?".
    {"Utf8ThreeBytesCutByEscape", "a\xe2\x82\x1b[31mb", "a\xe2??[31mb"},
    {"Utf8FourBytesCutByControls", "\xf0\x9f\x1b\x98 \xf0\x9f\x98\x07", "\xf0??? \xf0???"},
    // Continuation bytes in 80 to 9F, where a C1 control's second byte is:
    // U+00C0 and U+011F; U+1000 and U+F09F; U+10080 and U+10F7C0.
    {"Utf8TwoBytesWithLowContinuations", "\xc3\x80 \xc4\x9f", "\xc3\x80 \xc4\x9f"},
    {"Utf8ThreeBytesWithLowContinuations", "\xe1\x80\x80 \xef\x82\x9f",
     "\xe1\x80\x80 \xef\x82\x9f"},
    {"Utf8FourBytesWithLowContinuations", "\xf0\x90\x82\x80 \xf4\x8f\x9f\x80",
     "\xf0\x90\x82\x80 \xf4\x8f\x9f\x80"},
};

TEST(Terminal, NamesCannotDriveTheTerminal) {
  const std::string dir = temp_dir();
  const std::string line16 =
      "0000    30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef\n";
  std::vector<std::string> args;
  std::string on_screen = clear;
  std::string in_file;
  for (const name_case &c : name_cases) {
    const std::string there = dir + "/" + c.name;
    // Never created, so its name is printed twice: in the header and in the error line.
    const std::string gone = dir + "/gone " + c.name;
    write_file(there, "0123456789abcdef");
    args.push_back(there);
    args.push_back(gone);
    const std::string shown_gone = dir + "/gone " + c.shown;
    on_screen += header(dir + "/" + c.shown) + line16 + header(shown_gone) + "Error:fopen  " +
                 shown_gone + "\n ";
    in_file += header(there) + line16 + header(gone) + "Error:fopen  " + gone + "\n ";
  }
  // Raw mode keeps each newline a lone LF, as on_screen has it.
  const tty_run r = run_on_tty(args, nullptr, true);
  // The last escape must be the clear's second one, at index 3.
  EXPECT_EQ(r.screen.rfind('\x1b'), clear.rfind('\x1b')) << "an escape byte besides the clear";
  EXPECT_EQ(r.screen.find('\a'), std::string::npos);
  EXPECT_EQ(r.screen, on_screen);
  EXPECT_EQ(r.status, 1);

  // Elsewhere names are written exactly as given.
  const std::string out = dir + "/out";
  const tty_run to_file = run_on_tty(args, out.c_str(), true);
  // An exact match here means the error lines went to stdout too, not to the terminal.
  EXPECT_EQ(to_file.screen, clear);
  EXPECT_EQ(read_file(out), in_file);
}

TEST(Terminal, BackgroundJobWithTostopRunsToTheEnd) {
  const std::string dir = temp_dir();
  const std::string f = dir + "/data";
  const std::string out = dir + "/out";
  const std::string data = random_bytes(1000, 9);
  write_file(f, data);
  int master = -1;
  const pid_t shell = forkpty(&master, nullptr, nullptr, nullptr);
  if (shell == 0) {
    // Here as a shell: the terminal's foreground job, starting a background one.
    termios t{};
    tcgetattr(0, &t);
    t.c_lflag |= TOSTOP;
    tcsetattr(0, TCSANOW, &t);
    const pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      execl(nibrox_bin(), nibrox_bin(), f.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    setpgid(job, job);
    int ws = 0;
    waitpid(job, &ws, WUNTRACED);
    if (WIFSTOPPED(ws)) {
      kill(job, SIGKILL);
      _exit(99);
    }
    _exit(WIFEXITED(ws) ? WEXITSTATUS(ws) : 98);
  }
  std::string screen;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(master, chunk, sizeof chunk);
    if (n > 0) {
      screen.append(chunk, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(master);
  int ws = 0;
  waitpid(shell, &ws, 0);
  ASSERT_TRUE(WIFEXITED(ws));
  EXPECT_NE(WEXITSTATUS(ws), 99) << "stopped by SIGTTOU";
  EXPECT_EQ(WEXITSTATUS(ws), 0);
  EXPECT_EQ(read_file(out), header(f) + dump_of(data));
  EXPECT_EQ(screen.find('\x1b'), std::string::npos) << "a background job cleared the screen";
}

}  // namespace

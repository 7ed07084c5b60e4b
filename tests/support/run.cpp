/*
 * Starts a program in a child process and collects its stdout, stderr and exit status under a
 * deadline, and makes the argument vectors and temporary files such runs need. The pipes and the
 * argument vector are ready before run forks; the child sets up descriptors, limits and SIGPIPE,
 * then execs, while the parent polls both streams and lets drain say when each is finished. The
 * environment is shared state: it picks the binary and launcher, and allow_tracing changes it for
 * later children.
 */
#include "run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "pipe_limit.h"

namespace {

// Makes one read, and clears open at end of file, on an error or once into reaches limit. The
// limit is tested after the append, so into can pass it: with limit 10 and most 65536, a first
// read of 4096 bytes keeps all 4096.
void drain(int fd, std::string &into, std::size_t limit, std::size_t most, bool &open) {
  char chunk[65536];
  const ssize_t n = read(fd, chunk, std::min(most, sizeof chunk));
  if (n <= 0) {
    open = false;
    return;
  }
  into.append(chunk, static_cast<std::size_t>(n));
  if (into.size() >= limit) {
    open = false;  // the reader leaves early
  }
}

}  // namespace

const char *nibrox_bin() {
  const char *env = std::getenv("NIBROX_TEST_BINARY");
  return env != nullptr && *env != '\0' ? env : NIBROX_BIN;
}

void allow_tracing() { setenv("ASAN_OPTIONS", "detect_leaks=0", 1); }

std::string cannot_trace() {
  if (access("/usr/bin/strace", X_OK) != 0) {
    return "strace is not installed";
  }
  if (std::getenv("NIBROX_TEST_LAUNCHER") != nullptr) {
    return "strace watches Linux system calls, not the Windows build's";
  }
  // Reached only when neither refusal above applies, so ASAN_OPTIONS is left alone for a test that
  // will be skipped.
  allow_tracing();
  return "";
}

std::vector<char *> nibrox_argv(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  if (const char *launcher = std::getenv("NIBROX_TEST_LAUNCHER")) {
    argv.push_back(const_cast<char *>(launcher));
  }
  argv.push_back(const_cast<char *>(nibrox_bin()));
  for (const auto &a : args) {
    argv.push_back(const_cast<char *>(a.c_str()));
  }
  argv.push_back(nullptr);
  return argv;
}

run_result run(const std::vector<std::string> &args, const run_options &opt) {
  int out[2];
  int err[2];
  // Close-on-exec leaves the program only the copies dup2 makes, which lack the flag. If it
  // inherited out[0], it would get no EPIPE after the reader here closes.
  const int made_out = opt.stdout_socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out)
                                         : pipe2(out, O_CLOEXEC);
  if (made_out != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  if (opt.stdout_pipe_size > 0 &&
      fcntl(out[1], F_SETPIPE_SZ, static_cast<int>(opt.stdout_pipe_size)) < 0) {
    // Past pipe-max-size: the most it allows.
    const auto max = static_cast<int>(pipe_max_size());
    if (max <= 0 || fcntl(out[1], F_SETPIPE_SZ, max) < 0) {
      throw std::runtime_error("F_SETPIPE_SZ");
    }
  }
  std::vector<char *> argv;
  if (opt.program == nullptr) {
    argv = nibrox_argv(args);
  } else {
    argv.push_back(const_cast<char *>(opt.program));
    for (const auto &a : args) {
      argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
  }

  // A reader that has already left is gone before the program starts: closed
  // after the fork, a fast program could write its first bytes into the pipe
  // while it was still open, and go on to wait where it should have stopped.
  if (opt.read_limit == 0) {
    close(out[0]);
    out[0] = -1;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    throw std::runtime_error("fork");
  }
  if (pid == 0) {
    setsid();
    const int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    if (opt.close_stdout) {
      close(1);
      // A preloaded library (faketime, say) that opens a file as it starts
      // would get descriptor 1, and the program would write into that.
      unsetenv("LD_PRELOAD");
    } else if (opt.stdout_path != nullptr) {
      const int mode = opt.stdout_append     ? O_WRONLY | O_APPEND
                       : opt.stdout_in_place ? O_RDWR
                                             : O_WRONLY | O_TRUNC;
      const int fd = open(opt.stdout_path, O_CREAT | mode, 0644);
      dup2(fd, 1);
    } else {
      dup2(out[1], 1);
      if (opt.nonblocking_stdout) {
        fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
      }
    }
    if (opt.file_size_limit > 0) {
      const rlimit lim{static_cast<rlim_t>(opt.file_size_limit),
                       static_cast<rlim_t>(opt.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    // The dup2 onto descriptor 2 below comes under this limit too, so it needs a value of at least
    // 3.
    if (opt.open_files_limit > 0) {
      const rlimit lim{static_cast<rlim_t>(opt.open_files_limit),
                       static_cast<rlim_t>(opt.open_files_limit)};
      setrlimit(RLIMIT_NOFILE, &lim);
    }
    dup2(err[1], 2);
    signal(SIGPIPE, opt.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    execv(argv[0], argv.data());
    // exit would run the atexit handlers copied from the parent, and temp_dir's would delete
    // folders still in use.
    _exit(127);
  }
  // The parent's write ends must go, or its reads would not see end of file when the program
  // exits.
  close(out[1]);
  close(err[1]);

  run_result r;
  bool out_open = out[0] >= 0;
  bool err_open = true;
  if (out_open && opt.first_read_pause_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(opt.first_read_pause_ms));
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(opt.timeout_ms);
  while (out_open || err_open) {
    // poll skips an entry whose descriptor is -1, so a finished stream keeps its place without
    // waking the loop.
    pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      r.timed_out = true;
      // On the test's own stderr, so that CI can tell a failure that follows
      // a program left hanging (as an emulator sometimes is) from the others.
      std::fprintf(stderr, "run: killed after %d ms: %s\n", opt.timeout_ms, argv[0]);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    // Any event counts, not just POLLIN: a hangup with no data left must reach drain, whose read
    // of 0 bytes ends the stream.
    if (out_open && fds[0].revents != 0) {
      drain(out[0], r.out, opt.read_limit, opt.read_chunk, out_open);
      if (opt.read_pause_ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(opt.read_pause_ms));
      }
      if (!out_open) {
        close(out[0]);
      }
    }
    if (err_open && fds[1].revents != 0) {
      drain(err[0], r.err, std::string::npos, 65536, err_open);
    }
  }
  // Still open only after a timeout; otherwise the loop has closed it, or it was closed before the
  // fork.
  if (out_open) {
    close(out[0]);
  }
  close(err[0]);
  int ws = 0;
  waitpid(pid, &ws, 0);
  // A run killed at the deadline by SIGKILL (9) gives 128 + 9 = 137.
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  return r;
}

std::vector<std::string> shell_args(const char *script, const std::string &out,
                                    const std::string &data, const std::vector<std::string> &tail) {
  std::vector<std::string> args{"-c", std::string("out=$1 in=$2; shift 2; ") + script, "sh", out,
                                data};
  // Nothing here points into the temporary empty list. The terminating null is dropped, since run
  // adds its own after the last argument.
  for (char *a : nibrox_argv({})) {
    if (a != nullptr) {
      args.emplace_back(a);
    }
  }
  args.insert(args.end(), tail.begin(), tail.end());
  return args;
}

std::string temp_dir() {
  static std::vector<std::string> made;
  // Registered once, after made is constructed: exit work runs in reverse order, so the folders
  // are removed while the list still exists.
  static const bool cleanup = [] {
    std::atexit([] {
      for (const auto &d : made) {
        std::filesystem::remove_all(d);
      }
    });
    return true;
  }();
  (void)cleanup;
  std::string tmpl = (std::filesystem::temp_directory_path() / "nibrox-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error("mkdtemp");
  }
  made.push_back(tmpl);
  return tmpl;
}

void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

// A file that cannot be opened gives "", the same as an empty one.
std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

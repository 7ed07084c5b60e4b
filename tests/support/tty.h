// Runs the built binary on a new pseudo-terminal, as a user at a terminal.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "run.h"

struct tty_run {
  std::string screen;  // what the terminal received
  int status = -1;
};

// Runs the program argv names (null-terminated) on a new pseudo-terminal
// as its controlling terminal, stdout to out_path and stderr to err_path
// when given, else to the terminal; raw passes bytes unchanged (no CR
// before LF).
inline tty_run run_argv_on_tty(const std::vector<char *> &argv, const char *out_path, bool raw,
                               const char *err_path = nullptr) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (raw) {
      termios t{};
      tcgetattr(0, &t);
      cfmakeraw(&t);
      tcsetattr(0, TCSANOW, &t);
    }
    for (const auto &[fd, path] : {std::pair{1, out_path}, std::pair{2, err_path}}) {
      if (path != nullptr) {
        dup2(open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644), fd);
      }
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  tty_run r;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(master, chunk, sizeof chunk);
    if (n > 0) {
      r.screen.append(chunk, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has gone
    }
  }
  close(master);
  int ws = 0;
  waitpid(pid, &ws, 0);
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  return r;
}

// Runs nibrox with args on a new pseudo-terminal as its controlling terminal,
// stdout to out_path when given, else to the terminal; raw passes bytes
// unchanged (no CR before LF). tracer, when not empty, runs nibrox (strace
// and its options).
inline tty_run run_on_tty(const std::vector<std::string> &args, const char *out_path,
                          bool raw = false, const std::vector<std::string> &tracer = {}) {
  std::vector<std::string> all = tracer;
  if (!tracer.empty()) {
    all.emplace_back(nibrox_bin());
    all.insert(all.end(), args.begin(), args.end());
  }
  std::vector<char *> argv;
  if (tracer.empty()) {
    argv = nibrox_argv(args);
  } else {
    for (std::string &a : all) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
  }
  return run_argv_on_tty(argv, out_path, raw);
}

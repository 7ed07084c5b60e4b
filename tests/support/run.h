// Runs the built nibrox binary as a user would, capturing what it prints.
#pragma once

#include <string>
#include <vector>

#include "fixtures.h"

struct run_result {
  std::string out;
  std::string err;
  int status = -1;         // exit code, or 128 + signal number
  bool timed_out = false;  // killed after run_options::timeout_ms
};

struct run_options {
  const char *stdout_path = nullptr;           // send stdout to this file instead of a pipe
  bool stdout_append = false;                  // open stdout_path for appending, as >> does
  bool stdout_in_place = false;                // open stdout_path as 1<> does: kept, not emptied
  long file_size_limit = 0;                    // RLIMIT_FSIZE in bytes, when not 0
  int open_files_limit = 0;                    // RLIMIT_NOFILE, when not 0
  bool nonblocking_stdout = false;             // the stdout pipe has O_NONBLOCK set
  bool stdout_socket = false;                  // stdout is a socketpair's end, not a pipe
  int read_pause_ms = 0;                       // the reader sleeps this long after each read
  std::size_t read_chunk = 65536;              // the most the reader takes in one read
  int first_read_pause_ms = 0;                 // the reader sleeps this long before its first
  bool close_stdout = false;                   // start with fd 1 closed
  bool ignore_sigpipe = false;                 // start with SIGPIPE ignored
  std::size_t read_limit = std::string::npos;  // close the stdout pipe after this many bytes
                                               // (0: before the program writes anything)
  const char *program = nullptr;               // another binary (default: the built nibrox)
  int timeout_ms = 30000;                      // kill the program if it runs longer
  std::size_t stdout_pipe_size = 0;  // the stdout pipe is made to hold this first (or as much
                                     // as pipe-max-size allows, if less)
};

// The nibrox binary the tests run: $NIBROX_TEST_BINARY when set (another
// build of it: 32-bit, or the Windows one), else the one built here.
const char *nibrox_bin();
// The argument vector that runs it with args, null-terminated: after
// $NIBROX_TEST_LAUNCHER when that is set (wine for the Windows build).
// Points into args.
std::vector<char *> nibrox_argv(const std::vector<std::string> &args);

// Lets a sanitizer build run under strace: LeakSanitizer cannot work under
// ptrace, so the programs started from now on do without it.
void allow_tracing();

// Why a test cannot run the program under strace here ("strace is not
// installed", or a Windows build), else "" once tracing is allowed.
std::string cannot_trace();

// Runs the program with args (argv[1] onwards) in a new session with no
// controlling terminal, stdin from /dev/null.
run_result run(const std::vector<std::string> &args, const run_options &opt = {});

// The arguments that run /bin/sh on script with $1 the output file out and
// $2 the data file, then what runs nibrox ("$@" after a shift 2), then tail.
std::vector<std::string> shell_args(const char *script, const std::string &out,
                                    const std::string &data, const std::vector<std::string> &tail);

// A fresh temporary folder for one test, removed at exit.
std::string temp_dir();
void write_file(const std::string &path, const std::string &bytes);
std::string read_file(const std::string &path);

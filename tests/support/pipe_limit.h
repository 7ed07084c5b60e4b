// /proc/sys/fs/pipe-max-size, the most an unprivileged process may ask a
// pipe to hold: a setting of the whole machine, which another process may
// change while a test runs. A run whose checks depend on it is made while
// the setting holds still, and checked against the value it ran under.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <fstream>

// What the setting says now; 0 where it cannot be read.
inline std::size_t pipe_max_size() {
  std::ifstream f("/proc/sys/fs/pipe-max-size");
  std::size_t max = 0;
  f >> max;
  return max;
}

// What a pipe that held held bytes holds once nibrox has asked it for
// 256 KiB under the limit given (pipe-max-size): 256 KiB, or the limit if
// less, but never less than it held (a pipe is never asked to shrink).
inline std::size_t raised_pipe_size(std::size_t limit, std::size_t held = 65536) {
  constexpr std::size_t ask = std::size_t{256} << 10;
  return std::max(std::min(limit > 0 ? limit : ask, ask), held);
}

// Calls run (a run of the program, and nothing that checks it) until the
// setting reads the same before and after it, three times at most, and
// returns that value. When it changed during every one, the test fails
// saying so, and 0 is returned.
template <class Run>
std::size_t with_steady_pipe_limit(Run run) {
  std::size_t before = 0;
  std::size_t after = 0;
  for (int round = 0; round < 3; ++round) {
    before = pipe_max_size();
    run();
    after = pipe_max_size();
    if (before == after) {
      return before;
    }
    std::fprintf(stderr, "pipe-max-size changed from %zu to %zu during the run: run again\n",
                 before, after);
  }
  ADD_FAILURE() << "/proc/sys/fs/pipe-max-size changed during each of three runs (last from "
                << before << " to " << after
                << "), so what nibrox could ask of a pipe is not known: another process is "
                   "changing it";
  return 0;
}

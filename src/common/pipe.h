// Larger pipes (Linux): the default 64 KiB one makes the writer and the
// reader wake each other up every 64 KiB, which costs more than the copy.
#pragma once

#include <cstddef>

// What the viewer asks a pipe it reads or writes to hold, so that the
// writer runs ahead of the reader. 256 KiB went as fast as 1 MiB, and
// spends the quota of pipe memory each user has a quarter as fast.
inline constexpr std::size_t pipe_ask = std::size_t{256} * 1024;

// When fd is a pipe or a FIFO: asks for it to hold want bytes (or as many
// as /proc/sys/fs/pipe-max-size allows, if fewer) unless it already holds
// that many, and returns what it holds now. A refused request leaves it as
// it was. 0 when fd is no pipe.
std::size_t raise_pipe(int fd, std::size_t want);

// Folding a file's groups into dump lines: each group is printed, unless it
// equals the one above it; then the run it starts shows as one "*" line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/format.h"

// Where one file's dump stands.
struct fold {
  bool star_shown = false;            // a "*" was printed since the last dump line
  bool line_shown = false;            // a dump line has been printed
  std::uint64_t offset = 0;           // of the next group
  unsigned char above[line_bytes]{};  // the group of the last dump line
};

// Prints or folds the size / line_bytes whole groups at g.
void fold_groups(fold &s, const unsigned char *g, std::size_t size);

// Shows n zero bytes of a hole after the have bytes of an incomplete group
// waiting at in, exactly as reading them would, without reading them: a run
// of zero groups is one line and a "*" whatever its length. Leaves the
// bytes of a group now incomplete at in, and returns their count.
std::size_t fold_hole(fold &s, unsigned char *in, std::size_t have, std::uint64_t n);

// Ends the dump of data whose last have bytes (fewer than a group) wait at
// in: they show as a short line, as a short group is never folded; or when
// the data ended inside a run, its last group shows after the "*". Either
// way the dump tells where the data ends.
void fold_end(fold &s, const unsigned char *in, std::size_t have);

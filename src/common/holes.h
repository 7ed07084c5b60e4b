// Finding the holes of a sparse file, so their zeros need not be read.
#pragma once

#include <cstdint>
#include <cstdio>

// For the regular file f, at or after pos: *data is where the next data
// starts, *end where that data ends (a hole or the end of the file). The
// bytes from pos to *data are a hole and read as zeros. Leaves the file
// position at *data. False when the system cannot tell; then f is read as
// it is, from pos on.
bool find_data(std::FILE *f, std::uint64_t pos, std::uint64_t *data, std::uint64_t *end);

// False when the regular file f cannot hold a hole: it has a block for each
// of its bytes. Then it is read as it is, with no search for holes.
bool may_have_holes(std::FILE *f);

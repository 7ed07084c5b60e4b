// Windows: the zeros are written, and no hole is left: the position after
// the last zero is the file's end.
#include "common/sparse.h"

bool stdout_takes_holes(std::uint64_t * /*at*/) { return false; }

bool stdout_skip(std::uint64_t /*n*/) { return false; }

bool stdout_set_size(std::uint64_t /*size*/) { return false; }

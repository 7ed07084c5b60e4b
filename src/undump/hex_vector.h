// The vector decoders of the target's instruction set, one file per
// family, chosen by the build.
#pragma once

#include "undump/hex.h"

// The best set of the file's that this processor runs, else hexpath::portable.
hexpath vector_hexpath() noexcept;

// The decoder of one of the file's sets that this processor runs, else null.
line_decoder vector_decoder(hexpath kind) noexcept;

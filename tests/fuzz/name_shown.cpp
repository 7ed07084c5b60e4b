// The name filter, with its terminal form written to the output whatever
// stdout is.
#include <cstring>

#include "common/shown.h"
#include "fuzz_input.h"
#include "viewer/out.h"

namespace {

void put_out(void * /*ctx*/, const char *s, std::size_t n) { out_bytes(s, n); }

}  // namespace

void fuzz_name_shown(const char *name) { put_shown(name, std::strlen(name), put_out, nullptr); }

// The name filter, with its terminal form callable whatever stdout is.
#include "../../src/viewer/name.cpp"
#include "fuzz_input.h"

void fuzz_name_shown(const char *name) { out_shown(name); }

// Where the C library keeps no record of the processor (MinGW, an older
// glibc): the compiler's runtime asks the processor itself.
#include "common/x86_features.h"

namespace {

// Asked during start-up, so the CPU model must be initialised here first.
bool probed() {
  __builtin_cpu_init();
  return true;
}

}  // namespace

bool x86_has_ssse3() { return probed() && __builtin_cpu_supports("ssse3") != 0; }

bool x86_has_avx() { return probed() && __builtin_cpu_supports("avx") != 0; }

bool x86_has_avx2() { return probed() && __builtin_cpu_supports("avx2") != 0; }

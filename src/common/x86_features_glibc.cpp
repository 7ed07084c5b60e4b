// glibc probed the processor as it started the program and keeps what it
// found: reading that costs nothing, where asking the processor again takes
// a dozen CPUID instructions, slow in a virtual machine.
// glibc 2.36's header spells bool as C's _Bool, which clang's C++ lacks.
#define _Bool bool  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#include <sys/platform/x86.h>
#undef _Bool

#include "common/x86_features.h"

bool x86_has_ssse3() { return CPU_FEATURE_ACTIVE(SSSE3); }

bool x86_has_avx() { return CPU_FEATURE_ACTIVE(AVX); }

bool x86_has_avx2() { return CPU_FEATURE_ACTIVE(AVX2); }

// Which vector instructions an x86 processor, and its system, let a program
// use: from the C library's record where it keeps one, else asked of the
// processor. The build picks the file.
#pragma once

bool x86_has_ssse3();
bool x86_has_avx();
bool x86_has_avx2();

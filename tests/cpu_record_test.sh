#!/bin/sh
# Where the C library keeps a record of the processor's features (glibc 2.33
# on exports __x86_get_cpuid_feature_leaf), an x86 build reads them there:
# it imports that function and carries none of the compiler's own probe
# (__cpu_indicator_init, __cpu_model), which asks the processor again at
# start-up. Exit 77 (skipped) where the C library keeps no record.
set -eu
export LC_ALL=C
unset LANGUAGE
readelf=$1
libc=$2
binary=$3
record=' __x86_get_cpuid_feature_leaf@'
if [ ! -f "$libc" ] || ! "$readelf" --dyn-syms -W "$libc" | grep -q "$record"; then
  echo "$libc keeps no record of the processor"
  exit 77
fi
syms=$("$readelf" -s -W "$binary")
if ! echo "$syms" | grep -q "$record"; then
  echo "$binary does not read the C library's record" >&2
  exit 1
fi
if echo "$syms" | grep -E ' (__cpu_indicator_init|__cpu_model)$'; then
  echo "$binary carries the compiler's processor probe" >&2
  exit 1
fi
echo "reads the C library's record of the processor"

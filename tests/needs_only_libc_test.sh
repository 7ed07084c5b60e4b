#!/bin/sh
# The release binary loads only the C library (and at most its loader, the
# program interpreter it names, whatever the architecture calls it:
# ld-linux-x86-64.so.2, ld64.so.2, ld.so.1...): no C++ runtime, no libm, no
# libgcc_s. readelf's words are read in English whatever the caller's language.
set -eu
export LC_ALL=C
unset LANGUAGE
readelf=$1
binary=$2
needed=$("$readelf" -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
loader=$("$readelf" -l "$binary" | sed -n 's/.*\[Requesting program interpreter: \(.*\)\]$/\1/p')
echo "NEEDED: $(echo $needed); interpreter: $loader"
[ -n "$loader" ] || { echo "no program interpreter read" >&2; exit 1; }
echo "$needed" | grep -qx 'libc\.so\.6'
if echo "$needed" | grep -vxF -e 'libc.so.6' -e "${loader##*/}"; then
  echo "more than the C library" >&2
  exit 1
fi

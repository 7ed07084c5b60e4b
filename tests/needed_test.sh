#!/bin/sh
# The release binary loads only the C library (and at most its loader): no
# C++ runtime, no libm, no libgcc_s.
set -eu
readelf=$1
binary=$2
needed=$("$readelf" -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
echo "NEEDED: $(echo $needed)"
echo "$needed" | grep -qx 'libc\.so\.6'
if echo "$needed" | grep -vx -e 'libc\.so\.6' -e 'ld-linux[-a-z0-9_.]*\.so\.[0-9]*'; then
  echo "more than the C library" >&2
  exit 1
fi

#!/bin/sh
# The groups of tests this build must have, from facts about the machine and
# the binary built (its ELF machine, whether a sanitizer is linked in, which
# tools are installed), never from the build's own choices: a wrong choice
# that drops a group of tests fails here instead of passing unseen.
#   suite_complete_test.sh CTEST BUILD_DIR NIBROX_BINARY
set -eu
ctest=$1 build=$2 bin=$3

# e_machine, two bytes at 18 of the ELF header (little-endian on every
# target here that has a vector formatter).
machine=$(od -An -tu2 -j18 -N2 "$bin" | tr -d ' ')
case $machine in
  62) arch=x86_64 ;;
  3) arch=i386 ;;
  183) arch=aarch64 ;;
  *) arch=other ;;
esac
host=$(uname -m)
native=no
[ "$arch" = "$host" ] && native=yes
sanitized=no
if grep -a -q -e __asan_init -e __ubsan_handle "$bin"; then
  sanitized=yes
fi

list=$("$ctest" --test-dir "$build" -N)
status=0
want() { # want GROUP WHY: a test whose name starts with GROUP is listed
  if ! printf '%s\n' "$list" | grep -q -F ": $1"; then
    echo "missing: $1* ($2)"
    status=1
  fi
}

case $arch in
  x86_64 | i386 | aarch64)
    want Lines.VectorFormatterAgreesWithPortableCode "a vector formatter for $arch"
    want FullLines.VectorDecoderOfTheTargetIsBuiltIn "a vector hex decoder for $arch"
    ;;
esac
if [ "$native" = yes ] && [ -x /usr/bin/strace ]; then
  want Syscalls/Injected. "strace is installed"
  want Descriptors/Names. "strace is installed"
fi
if [ "$native" = yes ] && [ "$sanitized" = no ] && command -v valgrind >/dev/null; then
  want valgrind.fixtures.memcheck "valgrind is installed, the binary is not sanitized"
fi
if [ "$arch" = x86_64 ] && [ "$sanitized" = no ] && [ -x /usr/bin/qemu-x86_64 ]; then
  want Processors/Dispatch. "an x86-64 binary, qemu-x86_64 is installed"
  want Processors/UndumpDispatch. "an x86-64 binary, qemu-x86_64 is installed"
fi
[ $status = 0 ] && echo "suite complete for $arch (native: $native, sanitized: $sanitized)"
exit $status

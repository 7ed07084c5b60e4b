#!/bin/sh
# On x86 the program is built for the processor's indirect branch tracking:
# its own functions start with the landing pad (endbr64, endbr32) that an
# indirect call must land on. main is the one every build has. Other
# processors: skipped (77).
#   branch_protection_test.sh OBJDUMP BINARY
set -eu
objdump=$1 bin=$2
# e_machine, two bytes at 18 of the ELF header.
case $(od -An -tu2 -j18 -N2 "$bin" | tr -d ' ') in
  62) pad=endbr64 ;;
  3) pad=endbr32 ;;
  *)
    echo "skipped: not an x86 binary"
    exit 77
    ;;
esac
first=$("$objdump" -d --no-show-raw-insn --disassemble=main "$bin" |
  awk '/<main>:$/ { getline; print; exit }')
case $first in
  *"$pad"*) echo "main starts with $pad" ;;
  *)
    echo "main does not start with $pad: $first"
    exit 1
    ;;
esac

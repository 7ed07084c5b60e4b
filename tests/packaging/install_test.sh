#!/bin/sh
# cmake --install puts the binaries and the man pages where GNUInstallDirs
# says, and the installed binaries work: the reader turns the viewer's dump
# of the fixture back into its bytes. Any further arguments are the command that
# runs it (an emulator, in a cross build).
set -eu
build=$1
fixture=$2
shift 2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/nibrox"
test -x "$prefix/bin/nibrox-undump"
zcat "$prefix/share/man/man1/nibrox-undump.1.gz" | grep -q '^\.SH NAME'
zcat "$prefix/share/man/es/man1/nibrox-undump.1.gz" | grep -q '^\.SH NOMBRE'
zcat "$prefix/share/man/man1/nibrox.1.gz" | grep -q '^\.SH NAME'
zcat "$prefix/share/man/es/man1/nibrox.1.gz" | grep -q '^\.SH NOMBRE'
"$@" "$prefix/bin/nibrox" "$fixture" | grep -qx '0000    30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef'
"$@" "$prefix/bin/nibrox" "$fixture" >"$prefix/dump"
"$@" "$prefix/bin/nibrox-undump" "$prefix/dump" | cmp - "$fixture"
echo "installed and ran: $prefix/bin/nibrox, $prefix/bin/nibrox-undump"

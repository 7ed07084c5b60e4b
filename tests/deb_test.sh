#!/bin/sh
# cpack makes a .deb holding /usr/bin/nibrox and its man page; the unpacked
# binary works.
set -eu
build=$1
fixture=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
deb=$(ls "$work"/out/nibrox_*.deb)
dpkg-deb -I "$deb" | grep -q 'Package: nibrox'
dpkg-deb -x "$deb" "$work/root"
test -x "$work/root/usr/bin/nibrox"
test -f "$work/root/usr/share/man/man1/nibrox.1"
"$work/root/usr/bin/nibrox" "$fixture" | grep -qx '0000    30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef'
echo "unpacked and ran: $(basename "$deb")"

#!/bin/sh
# cpack makes a .deb holding exactly /usr/bin/nibrox and /usr/bin/nibrox-undump,
# their compressed man pages
# (English, and Spanish for a Spanish locale), the changelog and the
# copyright file, every directory 0755 whatever the umask; the unpacked
# binaries work, the reader turning the viewer's dump back into bytes. Any further arguments are the command that runs it (an
# emulator, in a cross build).
set -eu
build=$1
fixture=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Packed under the strictest umask: the directories must not follow it.
(umask 077 && cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
deb=$(ls "$work"/out/nibrox_*.deb)
dpkg-deb -I "$deb" | grep -q 'Package: nibrox'
version=$(dpkg-deb -f "$deb" Version)
# Exactly these files, no more and none missing.
dpkg-deb -c "$deb" | awk '{ print $6 }' | LC_ALL=C sort >"$work/list"
printf '%s\n' ./ ./usr/ ./usr/bin/ ./usr/bin/nibrox ./usr/bin/nibrox-undump ./usr/share/ ./usr/share/doc/ \
  ./usr/share/doc/nibrox/ ./usr/share/doc/nibrox/changelog.gz ./usr/share/doc/nibrox/copyright \
  ./usr/share/man/ ./usr/share/man/es/ ./usr/share/man/es/man1/ ./usr/share/man/es/man1/nibrox.1.gz \
  ./usr/share/man/es/man1/nibrox-undump.1.gz ./usr/share/man/man1/ ./usr/share/man/man1/nibrox.1.gz \
  ./usr/share/man/man1/nibrox-undump.1.gz | LC_ALL=C sort | diff - "$work/list"
dpkg-deb -x "$deb" "$work/root"
test -x "$work/root/usr/bin/nibrox"
# Installed-Size as dpkg-gencontrol counts it: each file in KiB rounded up,
# each directory and link as 1.
size=$(find "$work/root" -mindepth 1 -printf '%y %s\n' |
  awk '{ n += $1 == "f" ? int(($2 + 1023) / 1024) : 1 } END { print n }')
test "$(dpkg-deb -f "$deb" Installed-Size)" = "$size" ||
  { echo "Installed-Size $(dpkg-deb -f "$deb" Installed-Size), not $size" >&2; exit 1; }
test -x "$work/root/usr/bin/nibrox-undump"
doc=$work/root/usr/share/doc/nibrox
man=$work/root/usr/share/man
zcat "$man/man1/nibrox.1.gz" | grep -q '^\.TH NIBROX 1'
zcat "$man/man1/nibrox.1.gz" | grep -A1 '^\.SH NAME' | grep -q 'hex dump'
zcat "$man/es/man1/nibrox.1.gz" | grep -q '^\.SH NOMBRE'
zcat "$man/man1/nibrox-undump.1.gz" | grep -q '^\.TH NIBROX-UNDUMP 1'
zcat "$man/es/man1/nibrox-undump.1.gz" | grep -q '^\.SH NOMBRE'
dpkg-deb -c "$deb" | awk '/^d/ && $1 != "drwxr-xr-x" { print; bad = 1 } END { exit bad }'
# The newest changelog entry is this version.
zcat "$doc/changelog.gz" | head -n 1 | grep -q "^nibrox ($version) "
grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright"
grep -q 'MIT' "$doc/copyright"
"$@" "$work/root/usr/bin/nibrox" "$fixture" | grep -qx '0000    30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef'
"$@" "$work/root/usr/bin/nibrox" "$fixture" >"$work/dump"
"$@" "$work/root/usr/bin/nibrox-undump" "$work/dump" | cmp - "$fixture"
echo "unpacked and ran: $(basename "$deb")"

#!/bin/sh
# cpack makes nibrox-VERSION-win64.zip holding exactly the exe, the README,
# the licence and the manual as text; the exe imports only Windows' own DLLs
# and, unpacked, runs under Wine.
set -eu
build=$1
wine=$2
fixture=$3
version=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
(cd "$build" && cpack -G ZIP -B "$work/out" >/dev/null)
zip="$work/out/nibrox-$version-win64.zip"
test -f "$zip" || fail "no $(basename "$zip") in: $(ls "$work/out")"
mkdir "$work/x"
(cd "$work/x" && cmake -E tar xf "$zip")
top="$work/x/nibrox-$version-win64"
(cd "$top" && find . -type f | sort) >"$work/list"
printf '%s\n' ./LICENSE.txt ./README.md ./nibrox.exe ./nibrox.txt | cmp -s - "$work/list" ||
  fail "zip holds: $(cat "$work/list")"

x86_64-w64-mingw32-objdump -p "$top/nibrox.exe" | sed -n 's/^\tDLL Name: //p' >"$work/dlls"
test -s "$work/dlls" || fail "no imports read"
while read -r dll; do
  case $(echo "$dll" | tr 'A-Z' 'a-z') in
    kernel32.dll | msvcrt.dll) ;;
    *) fail "imports $dll" ;;
  esac
done <"$work/dlls"

grep -q '^Copyright (c) 2026 Equipo Nibrox' "$top/LICENSE.txt" || fail "LICENSE.txt"
# The manual: UTF-8 with a byte order mark, CR LF lines, no overstrike.
head -c 3 "$top/nibrox.txt" | od -An -tx1 | grep -q 'ef bb bf' || fail "manual has no BOM"
grep -q "$(printf 'NOMBRE\r')\$" "$top/nibrox.txt" || fail "manual lacks its NOMBRE section"
if grep -q "$(printf '\b')" "$top/nibrox.txt"; then fail "overstrike in the manual"; fi
if tr -d '\r' <"$top/nibrox.txt" | cmp -s - "$top/nibrox.txt"; then fail "manual has LF lines"; fi
test "$(grep -c "$(printf '\r')\$" "$top/nibrox.txt")" -eq "$(wc -l <"$top/nibrox.txt")" ||
  fail "manual mixes LF and CR LF"

"$wine" "$top/nibrox.exe" "$fixture" </dev/null 2>&1 |
  grep -qx '0000    30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef' ||
  fail "unpacked exe did not dump the fixture"
echo "unpacked and ran: $(basename "$zip")"

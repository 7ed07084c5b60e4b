#!/bin/sh
# cpack makes nibrox-VERSION-win64.zip holding exactly the two exes, the README
# for Windows, the licence and the manuals as text, all text with CR LF
# lines; the exe imports only Windows' own DLLs, carries its version, keeps
# ASLR and DEP, carries the newest changelog entry's time (or
# SOURCE_DATE_EPOCH's) as its time stamp and, unpacked, runs under Wine:
# the reader turns the viewer's dump back into the fixture's bytes.
set -eu
build=$1
wine=$2
fixture=$3
version=$4
windres=$5
changelog=$6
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
printf '%s\n' ./LICENSE.txt ./README.txt ./nibrox-undump.es.txt ./nibrox-undump.exe ./nibrox-undump.txt \
  ./nibrox.es.txt ./nibrox.exe ./nibrox.txt | cmp -s - "$work/list" ||
  fail "zip holds: $(cat "$work/list")"

for exe in nibrox nibrox-undump; do
  x86_64-w64-mingw32-objdump -p "$top/$exe.exe" | sed -n 's/^\tDLL Name: //p' >"$work/dlls"
  test -s "$work/dlls" || fail "no imports read"
  while read -r dll; do
    case $(echo "$dll" | tr 'A-Z' 'a-z') in
      kernel32.dll | msvcrt.dll) ;;
      *) fail "$exe.exe imports $dll" ;;
    esac
  done <"$work/dlls"

  TZ=UTC x86_64-w64-mingw32-objdump -p "$top/$exe.exe" >"$work/pe"
  for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
    grep -q "^[[:space:]]*$flag\$" "$work/pe" || fail "DllCharacteristics lack $flag"
  done
  epoch=${SOURCE_DATE_EPOCH:-$(date -u -d "$(sed -n 's/^ -- .*>  //p' "$changelog" | head -n 1)" +%s)}
  stamp=$(date -u -d "@$epoch" '+%a %b %e %H:%M:%S %Y')
  grep -qx "Time/Date[[:space:]]*$stamp" "$work/pe" || fail "time stamp $(grep Time/Date "$work/pe"), not $stamp"
  "$windres" -i "$top/$exe.exe" -O rc >"$work/rc" || fail "no resources read"
  for value in '"ProductName", "nibrox"' "\"FileVersion\", \"$version\"" "\"OriginalFilename\", \"$exe.exe\"" \
    '"LegalCopyright", "Copyright (c) 2026 Equipo Nibrox'; do
    grep -qF "VALUE $value" "$work/rc" || fail "version resource lacks $value"
  done

done

grep -q '^Copyright (c) 2026 Equipo Nibrox' "$top/LICENSE.txt" || fail "LICENSE.txt"
grep -q 'PowerShell' "$top/README.txt" || fail "README.txt does not say how to run it from PowerShell"
grep -q 'LICENSE.txt' "$top/README.txt" || fail "README.txt does not say where the licence is"
# The manuals: UTF-8 with a byte order mark, no overstrike, the Windows text
# (nothing of what Windows lacks, the console clear through CONOUT$).
for manual in nibrox.txt:NAME nibrox.es.txt:NOMBRE nibrox-undump.txt:NAME nibrox-undump.es.txt:NOMBRE; do
  file=$top/${manual%%:*}
  head -c 3 "$file" | od -An -tx1 | grep -q 'ef bb bf' || fail "$file has no BOM"
  grep -q "^${manual#*:}$(printf '\r')\$" "$file" || fail "$file lacks its ${manual#*:} section"
  if grep -q "$(printf '\b')" "$file"; then fail "overstrike in $file"; fi
  for word in /dev/ stty tostop SIGPIPE background "segundo plano" FIFO; do
    if grep -qF "$word" "$file"; then fail "$file names $word"; fi
  done
  case $file in
    *undump*) grep -qF 'notepad' "$file" || fail "$file is not the Windows text" ;;
    *) grep -qF 'CONOUT$' "$file" || fail "$file is not the Windows text" ;;
  esac
done
# Every text file: CR LF lines only, and a CR LF at the end.
for file in "$top"/*.txt; do
  test -s "$file" || fail "$file is empty"
  test "$(grep -c "$(printf '\r')\$" "$file")" -eq "$(wc -l <"$file")" || fail "$file has LF lines"
  test "$(tail -c 2 "$file" | od -An -tx1 | tr -d ' ')" = 0d0a || fail "$file does not end in CR LF"
  if grep -q "$(printf '\r\r')" "$file"; then fail "$file has CR CR"; fi
done

"$wine" "$top/nibrox.exe" "$fixture" </dev/null 2>&1 |
  grep -qx '0000    30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef' ||
  fail "unpacked exe did not dump the fixture"
"$wine" "$top/nibrox.exe" "$fixture" </dev/null >"$work/dump" 2>/dev/null
"$wine" "$top/nibrox-undump.exe" "$work/dump" </dev/null >"$work/back" 2>/dev/null ||
  fail "unpacked nibrox-undump.exe failed on the dump of the fixture"
cmp "$fixture" "$work/back" || fail "unpacked nibrox-undump.exe did not give the fixture's bytes"
echo "unpacked and ran: $(basename "$zip")"

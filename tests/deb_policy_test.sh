#!/bin/sh
# The .deb passes lintian with no error and no warning, and its Depends
# cover every library the binary loads, at the newest C library symbol
# version it asks for. Which package holds a library comes from the shlibs
# files of what is installed (a cross toolchain's name theirs with an
# architecture, dropped here).
set -eu
build=$1
lintian=$2
readelf=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
deb=$(ls "$work"/out/nibrox_*.deb)

"$lintian" --fail-on error,warning "$deb" >"$work/lintian" 2>&1 || {
  cat "$work/lintian"
  echo "FAIL: lintian"
  exit 1
}
grep -E '^[EW]: ' "$work/lintian" && { echo "FAIL: lintian errors or warnings"; exit 1; }

dpkg-deb -x "$deb" "$work/root"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
needed=$("$readelf" -d "$work/root/usr/bin/nibrox" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
[ -n "$needed" ] || { echo "FAIL: no NEEDED entries read"; exit 1; }
for lib in $needed; do
  name=${lib%%.so.*}
  soversion=${lib##*.so.}
  pkgs=$(cat /var/lib/dpkg/info/*.shlibs 2>/dev/null | awk -v n="$name" -v v="$soversion" \
    '$1 == n && $2 == v { sub(/:.*/, "", $3); print $3 }' | sort -u)
  [ -n "$pkgs" ] || { echo "FAIL: no installed package provides $lib"; exit 1; }
  ok=no
  for p in $pkgs; do
    if echo "$depends" | tr ',' '\n' | grep -Eq "^ *$p( |$)"; then ok=$p; fi
  done
  [ "$ok" != no ] || { echo "FAIL: $lib ($pkgs) not in Depends"; exit 1; }
  echo "$lib: $ok"
done

# The C library's version in Depends is at least the newest one asked for.
glibc=$("$readelf" -V "$work/root/usr/bin/nibrox" | sed -n 's/.*Name: GLIBC_\([0-9.]*\).*/\1/p' |
  sort -V | tail -n 1)
have=$(echo "$depends" | tr ',' '\n' | sed -n 's/^ *libc6 *(>= *\([^)]*\)).*/\1/p')
[ -n "$glibc" ] && [ -n "$have" ] || { echo "FAIL: no libc6 version to compare"; exit 1; }
dpkg --compare-versions "$have" ge "$glibc" || { echo "FAIL: libc6 >= $have, binary asks GLIBC_$glibc"; exit 1; }
echo "lintian: clean; libc6 >= $have covers GLIBC_$glibc"

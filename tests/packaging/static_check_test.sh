#!/usr/bin/env bash
# packaging/static-check on a small dist of amd64 only, its programs built
# here: a static nibrox printing X in the tarball passes against a .deb
# whose nibrox prints X too, and fails against one whose nibrox prints Y.
# Needs root (chroot), an amd64 host and a compiler that links -static;
# skipped (77) otherwise.
set -euo pipefail
src=$1
cxx=$2
if [ "$(id -u)" -ne 0 ] || [ "$(dpkg --print-architecture 2>/dev/null)" != amd64 ] ||
  ! command -v dpkg-deb >/dev/null; then
  echo "skipped: needs root, an amd64 host and dpkg-deb"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$src/packaging/lib.sh"
version=$(tree_version "$src")
for out in X Y; do
  printf '#include <unistd.h>\nint main() { return write(1, "%s\\n", 2) != 2; }\n' "$out" >"$work/$out.cpp"
  if ! "$cxx" -O2 -static -o "$work/$out" "$work/$out.cpp" 2>"$work/err"; then
    echo "skipped: $cxx does not link -static: $(head -n 1 "$work/err")"
    exit 77
  fi
done
# The dist: the source tarball (any file: an input), the static tarball
# holding X, and a .deb holding the program named.
dist() {  # folder, the .deb's program
  local d=$1 top=nibrox-$version-linux-amd64
  mkdir -p "$d/$top/bin" "$d/deb/DEBIAN" "$d/deb/usr/bin"
  cp "$src/tests/fixture16.bin" "$d/nibrox-$version.tar.gz"
  cp "$work/X" "$d/$top/bin/nibrox"
  tar -C "$d" -czf "$d/$top.tar.gz" "$top"
  cp "$2" "$d/deb/usr/bin/nibrox"
  printf 'Package: nibrox\nVersion: %s\nArchitecture: amd64\nMaintainer: test <test@example.org>\nDescription: test\n' \
    "$version" >"$d/deb/DEBIAN/control"
  dpkg-deb -b -Zgzip --root-owner-group "$d/deb" "$d/nibrox_${version}_amd64.deb" >/dev/null
  rm -rf "${d:?}/$top" "$d/deb"
}
bad=0
while read -r deb want; do
  dist "$work/dist-$deb" "$work/$deb"
  status=0
  (cd "$src" && bash packaging/static-check "$work/dist-$deb" >"$work/out" 2>&1) || status=$?
  got=pass
  [ "$status" -eq 0 ] || got=fail
  # A failure must be the comparison's, not any other step's.
  [ "$got" = pass ] || grep -q '^FAILED: amd64 nibrox: in an empty chroot' "$work/out" || got="fail, not on the bytes"
  if [ "$got" != "$want" ]; then
    echo "FAILED: a .deb printing $deb: $got (exit status $status), not $want:" >&2
    cat "$work/out" >&2
    bad=1
  fi
done <<'CASES'
X pass
Y fail
CASES
[ "$bad" -eq 0 ] && echo "static-check: passes on the same bytes, fails on others"

#!/usr/bin/env bash
# packaging/static-check on a small dist of amd64 only, its programs built
# here: a tarball whose static nibrox and nibrox-undump print X passes
# against a .deb whose two print X too, and fails, naming the program,
# where one of them is not what it must be: the .deb's prints Y, or the
# tarball's nibrox-undump is missing, dynamically linked or not runnable.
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
# A dynamic X, which no empty chroot runs, and a static one that may not be
# run.
"$cxx" -O2 -o "$work/X-dynamic" "$work/X.cpp"
cp "$work/X" "$work/X-noexec"
chmod 644 "$work/X-noexec"
# The dist: the source tarball (any file: an input), the static tarball
# holding X as nibrox and the program named as nibrox-undump (none: no
# such file), and a .deb holding the two programs named.
dist() {  # folder, the .deb's nibrox, the .deb's nibrox-undump, the tarball's nibrox-undump
  local d=$1 top=nibrox-$version-linux-amd64
  mkdir -p "$d/$top/bin" "$d/deb/DEBIAN" "$d/deb/usr/bin"
  cp "$src/tests/fixture16.bin" "$d/nibrox-$version.tar.gz"
  cp "$work/X" "$d/$top/bin/nibrox"
  [ "$4" = none ] || cp "$work/$4" "$d/$top/bin/nibrox-undump"
  tar -C "$d" -czf "$d/$top.tar.gz" "$top"
  cp "$work/$2" "$d/deb/usr/bin/nibrox"
  cp "$work/$3" "$d/deb/usr/bin/nibrox-undump"
  printf 'Package: nibrox\nVersion: %s\nArchitecture: amd64\nMaintainer: test <test@example.org>\nDescription: test\n' \
    "$version" >"$d/deb/DEBIAN/control"
  dpkg-deb -b -Zgzip --root-owner-group "$d/deb" "$d/nibrox_${version}_amd64.deb" >/dev/null
  rm -rf "${d:?}/$top" "$d/deb"
}
bad=0
n=0
while read -r deb_viewer deb_reader tar_reader want; do
  n=$((n + 1))
  case_name="the .deb's nibrox $deb_viewer, nibrox-undump $deb_reader; the tarball's nibrox-undump $tar_reader"
  dist "$work/dist-$n" "$deb_viewer" "$deb_reader" "$tar_reader"
  status=0
  (cd "$src" && bash packaging/static-check "$work/dist-$n" >"$work/out" 2>&1) || status=$?
  got=pass
  [ "$status" -eq 0 ] || got="fail $(sed -n 's/^FAILED: amd64 \([^:]*\):.*/\1/p' "$work/out" | tr '\n' ' ')"
  got=${got% }
  # A failure must be the named program's own, and no other step's.
  if [ "$got" != "$want" ]; then
    echo "FAILED: $case_name: $got (exit status $status), not $want:" >&2
    cat "$work/out" >&2
    bad=1
  fi
done <<'CASES'
X X X pass
Y X X fail nibrox
X Y X fail nibrox-undump
X X none fail nibrox-undump
X X X-dynamic fail nibrox-undump
X X X-noexec fail nibrox-undump
CASES
[ "$bad" -eq 0 ] && echo "static-check: passes on the same bytes, fails on another program or a missing, dynamic or unrunnable one"

#!/usr/bin/env bash
# packaging/lib.sh, which the release, debian-check and CI scripts source:
# deb_arches lists every architecture the toolchain files name, sorted,
# and refuses the files it cannot read; build_jobs takes CI_JOBS, else one
# job per core; committed_version reads HEAD's CMakeLists.txt, tree_version
# the folder's; hardening_check_programs checks every program of a package.
# The committed_version case needs git: without it the rest runs, then the
# test says so and is skipped (77).
set -euo pipefail
src=$1
. "$src/packaging/lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bad=0
fail() { echo "FAILED: $*" >&2; bad=1; }
expect() {  # what, wanted, got
  [ "$2" = "$3" ] || fail "$1: got
$3
wanted
$2"
}

# The real toolchain files: amd64 and the architecture each Linux one names
# in its nibrox_deb_arch line, found here by grep alone.
want=$( { echo amd64; sed -n 's/^set(nibrox_deb_arch \(.*\))$/\1/p' "$src"/cmake/*-linux-*.cmake; } |
  LC_ALL=C sort)
[ "$(wc -l <<<"$want")" -ge 2 ] || fail "no toolchain file names an architecture"
got=$(deb_arches "$src") || fail "deb_arches on $src/cmake failed"
expect "deb_arches on $src/cmake" "$want" "$(cut -d: -f1 <<<"$got")"
# Each line's triplet is that of the toolchain file that names its architecture.
for f in "$src"/cmake/*-linux-*.cmake; do
  arch=$(sed -n 's/^set(nibrox_deb_arch \(.*\))$/\1/p' "$f")
  line=$(grep "^$arch:" <<<"$got" || true)
  expect "the triplet of $arch" "$(basename "$f" .cmake)" "$(cut -d: -f2 <<<"$line")"
done

# Toolchain files found in an order their architectures do not sort in,
# the last without its final newline: each one, sorted, with its emulator.
toolchain() {  # folder, file name, its lines
  mkdir -p "$1/cmake"
  printf '%b' "$3" >"$1/cmake/$2.cmake"
}
toolchain "$work/glob" a-linux-gnu 'set(nibrox_triplet a-linux-gnu)\nset(nibrox_deb_arch zz)\nset(nibrox_emulator qemu-zz)\n'
toolchain "$work/glob" b-linux-gnu 'set(nibrox_triplet b-linux-gnu)\nset(nibrox_deb_arch ab)\nset(nibrox_emulator "")\n'
toolchain "$work/glob" c-linux-gnu 'set(nibrox_deb_arch mm)\nset(nibrox_triplet c-linux-gnu)'
got=$(deb_arches "$work/glob") || fail "deb_arches on files in another order failed"
expect "deb_arches on files in another order" "ab:b-linux-gnu:
amd64::
mm:c-linux-gnu:
zz:a-linux-gnu:qemu-zz" "$got"

# What it refuses, with the message that says why.
refused() {  # what, folder, message
  local status=0
  deb_arches "$2" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -ne 0 ] || fail "$1: taken"
  expect "$1: the message" "$3" "$(cat "$work/err")"
}
toolchain "$work/noarch" a-linux-gnu 'set(nibrox_triplet a-linux-gnu)\n'
refused "a toolchain file without nibrox_deb_arch" "$work/noarch" \
  "$work/noarch/cmake/a-linux-gnu.cmake: no nibrox_deb_arch or nibrox_triplet"
toolchain "$work/notriplet" a-linux-gnu 'set(nibrox_deb_arch aa)\n'
refused "a toolchain file without nibrox_triplet" "$work/notriplet" \
  "$work/notriplet/cmake/a-linux-gnu.cmake: no nibrox_deb_arch or nibrox_triplet"
toolchain "$work/twice" a-linux-gnu 'set(nibrox_triplet a-linux-gnu)\nset(nibrox_deb_arch aa)\n'
toolchain "$work/twice" b-linux-gnu 'set(nibrox_triplet b-linux-gnu)\nset(nibrox_deb_arch aa)\n'
refused "two toolchain files naming one architecture" "$work/twice" \
  "$work/twice/cmake/b-linux-gnu.cmake: aa is named by another toolchain file too"
mkdir -p "$work/none/cmake"
refused "no Linux toolchain file" "$work/none" "no Linux toolchain file in $work/none/cmake"

expect "build_jobs with CI_JOBS=3" 3 "$(CI_JOBS=3 build_jobs)"
expect "build_jobs without CI_JOBS" "$(nproc)" "$(unset CI_JOBS; build_jobs)"
expect "build_jobs with CI_JOBS empty" "$(nproc)" "$(CI_JOBS='' build_jobs)"

# Two fake programs in a package's /usr/bin, and a fake hardening-check on
# PATH that passes a file unless it holds "unhardened", and passes one
# without control flow marking (every one here, as Debian's start files
# lack it) only when told not to ask for it.
mkdir -p "$work/bin" "$work/pkg/usr/bin"
cat >"$work/bin/hardening-check" <<'EOF'
#!/bin/sh
status=0 cf=1
for a in "$@"; do
  case $a in
    --nocfprotection) cf=0 ;;
    --*) ;;
    *)
      if grep -q unhardened "$a" || { [ "$cf" = 1 ] && grep -q no-cf "$a"; }; then
        echo "$a: fails"
        status=1
      fi
      ;;
  esac
done
exit $status
EOF
chmod +x "$work/bin/hardening-check"
hardened() {  # what the package's two programs hold
  printf '%s\n' "$1" >"$work/pkg/usr/bin/nibrox"
  printf '%s\n' "$2" >"$work/pkg/usr/bin/nibrox-undump"
  PATH=$work/bin:$PATH hardening_check_programs "$work/pkg" --quiet >"$work/out"
}
hardened hardened,no-cf hardened,no-cf || fail "hardening_check_programs: two hardened programs refused"
if hardened hardened,no-cf unhardened,no-cf; then
  fail "hardening_check_programs: the second program, unhardened, passed"
fi
expect "hardening_check_programs names the program that fails" \
  "$work/pkg/usr/bin/nibrox-undump: fails" "$(cat "$work/out")"

if ! command -v git >/dev/null; then
  [ "$bad" -eq 0 ] || exit 1
  echo "skipped, committed_version: no git"
  exit 77
fi
# A version bump not committed: HEAD's is the commit's, the folder's the
# work tree's.
repo=$work/repo
unset GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE
git init -q "$repo"
echo 'project(nibrox VERSION 1.2.3 LANGUAGES CXX)' >"$repo/CMakeLists.txt"
git -C "$repo" add CMakeLists.txt
git -C "$repo" -c user.name=test -c user.email=test@example.org -c commit.gpgsign=false \
  commit -q -m version
echo 'project(nibrox VERSION 1.2.4 LANGUAGES CXX)' >"$repo/CMakeLists.txt"
expect "committed_version with a bump not committed" 1.2.3 "$(cd "$repo" && committed_version)"
expect "tree_version with a bump not committed" 1.2.4 "$(tree_version "$repo")"
echo 'cmake_minimum_required(VERSION 3.20)' >"$work/CMakeLists.txt"
if tree_version "$work" >"$work/out" 2>"$work/err"; then
  fail "tree_version of a CMakeLists.txt without a version: taken"
fi
expect "tree_version without a version: the message" "no version in CMakeLists.txt" "$(cat "$work/err")"

[ "$bad" -eq 0 ] || exit 1
echo "lib.sh: architectures, jobs, versions and the hardening check as they must be"

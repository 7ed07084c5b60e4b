#!/bin/sh
# packaging/release in sources that are not a git clone (an unpacked
# tarball) stops at once with status 1, saying it needs a clone, before it
# installs anything or touches dist/: its .ci/need here only leaves a mark.
# In a git worktree, where .git is a file, it goes past that check to its
# first step, .ci/need, which here leaves a mark and stops it (status 3),
# so no release is made. The worktree case is skipped (77) without git.
set -eu
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tree=$tmp/nibrox-1.0
mkdir -p "$tree/.ci"
cp -r "$src/packaging" "$src/CMakeLists.txt" "$tree/"
printf '#!/bin/sh\ntouch "%s/installed"\n' "$tmp" >"$tree/.ci/need"
mkdir "$tree/dist"
touch "$tree/dist/kept"
status=0
(cd "$tree" && GIT_CEILING_DIRECTORIES=$tmp bash packaging/release >"$tmp/out" 2>"$tmp/err") || status=$?
cat "$tmp/err"
[ "$status" -eq 1 ] || { echo "exit status $status, not 1"; exit 1; }
[ ! -e "$tmp/installed" ] || { echo "it installed packages first"; exit 1; }
[ -e "$tree/dist/kept" ] || { echo "it removed dist/"; exit 1; }
grep -q 'needs a git clone' "$tmp/err" || { echo "it does not say it needs a git clone"; exit 1; }
[ ! -s "$tmp/out" ] || { echo "it printed on stdout:"; cat "$tmp/out"; exit 1; }
echo "stopped at once, outside a clone"

command -v git >/dev/null || { echo "skipped, the worktree case: no git"; exit 77; }
g() { git -c user.name=test -c user.email=test@example.org -c init.defaultBranch=main "$@"; }
g init -q "$tmp/clone"
g -C "$tmp/clone" commit -q --allow-empty -m empty
g -C "$tmp/clone" worktree add -q "$tmp/wt"
[ -f "$tmp/wt/.git" ] || { echo "the worktree's .git is not a file"; exit 1; }
cp -r "$src/packaging" "$src/CMakeLists.txt" "$tmp/wt/"
mkdir "$tmp/wt/.ci"
printf '#!/bin/sh
touch "%s/wt-installed"
exit 3
' "$tmp" >"$tmp/wt/.ci/need"
status=0
(cd "$tmp/wt" && bash packaging/release >"$tmp/out" 2>"$tmp/err") || status=$?
cat "$tmp/err"
if grep -q 'needs a git clone' "$tmp/err" || [ ! -e "$tmp/wt-installed" ] || [ "$status" -ne 3 ]; then
  echo "in a git worktree it stopped before its first step (exit status $status)"
  exit 1
fi
echo "in a git worktree, went past the clone check"

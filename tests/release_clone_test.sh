#!/bin/sh
# packaging/release in sources that are not a git clone (an unpacked
# tarball) stops at once with status 1, saying it needs a clone, before it
# installs anything or touches dist/: its .ci/need here only leaves a mark.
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

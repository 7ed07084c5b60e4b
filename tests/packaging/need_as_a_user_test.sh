#!/usr/bin/env bash
# .ci/need run by a user (nobody) for a package that is not installed: it
# fails, names the package and the sudo command, and never runs apt-get
# (an apt-get first in PATH leaves a mark). Needs root to become nobody,
# with setpriv; skipped (77) otherwise.
set -euo pipefail
src=$1
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null || ! command -v dpkg-query >/dev/null; then
  echo "skipped: needs root, setpriv and dpkg-query"
  exit 77
fi
# Root of a user namespace (unshare -r, as in a reproducibility check) has
# no nobody to become.
if ! setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null; then
  echo "skipped: this root cannot become nobody (a user namespace)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir "$work/bin" "$work/marks"
chmod 777 "$work/marks"
cp "$src/.ci/need" "$work/need"
printf '#!/bin/sh\ntouch %s/marks/apt-get\nexit 1\n' "$work" >"$work/bin/apt-get"
chmod 755 "$work/need" "$work/bin/apt-get"
pkg=nibrox-test-not-a-package
status=0
(cd "$work/marks" && setpriv --reuid=nobody --regid=nogroup --clear-groups \
  env PATH="$work/bin:$PATH" bash "$work/need" "$pkg" >"$work/out" 2>"$work/err") || status=$?
cat "$work/err"
[ "$status" -ne 0 ] || { echo "FAILED: exit status 0"; exit 1; }
[ ! -e "$work/marks/apt-get" ] || { echo "FAILED: it ran apt-get"; exit 1; }
grep -q "not installed: $pkg; installing them needs root" "$work/err" ||
  { echo "FAILED: it does not say that installing needs root"; exit 1; }
grep -qx "  sudo apt-get install $pkg" "$work/err" || { echo "FAILED: no sudo command"; exit 1; }
echo "as nobody: exit status $status, the sudo hint, no apt-get"

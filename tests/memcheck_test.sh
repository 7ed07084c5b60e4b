#!/bin/sh
# nibrox under valgrind: no memory error, no leak, the expected exit status,
# and proof that valgrind itself ran to the end (its own start-up failure
# also exits 1) and that nibrox went through every name.
set -eu
expect=$1
valgrind=$2
nibrox=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
"$valgrind" --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=all \
  --log-file="$work/log" "$nibrox" "$@" >"$work/out" 2>"$work/err" || status=$?
cat "$work/log" "$work/err" 2>/dev/null || true
grep -q 'ERROR SUMMARY: 0 errors from 0 contexts' "$work/log" || { echo "FAIL: no clean valgrind summary"; exit 1; }
[ "$status" -eq "$expect" ] || { echo "FAIL: exit status $status, expected $expect"; exit 1; }
names=$(grep -c '^El archivo visualizado es: ' "$work/out" || true)
[ "$names" -eq $# ] || { echo "FAIL: $names of $# names dumped"; exit 1; }
echo "valgrind ran nibrox on $# names: no error, exit status $status"

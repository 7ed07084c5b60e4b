#!/usr/bin/env bash
# packaging/elf-check on programs built here with the compiler named: a
# static-pie one bound at once passes as static-pie, a lazily bound one
# fails, a plain static one passes as plain static, a dynamic one fails.
# Skipped (77) where the compiler does not link static-pie.
set -euo pipefail
check=$1/packaging/elf-check
cxx=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#include <unistd.h>\nint main() { return write(1, "x", 1) != 1; }\n' >"$work/p.cpp"
if ! "$cxx" -O2 -fPIE -static-pie -Wl,-z,relro,-z,now -o "$work/pie-now" "$work/p.cpp" 2>"$work/err"; then
  echo "skipped: $cxx does not link static-pie: $(head -n 1 "$work/err")"
  exit 77
fi
"$cxx" -O2 -fPIE -static-pie -Wl,-z,relro,-z,lazy -o "$work/pie-lazy" "$work/p.cpp"
"$cxx" -O2 -fno-pie -no-pie -static -Wl,-z,relro -o "$work/static" "$work/p.cpp"
"$cxx" -O2 -fPIE -pie -Wl,-z,relro,-z,now -o "$work/dynamic" "$work/p.cpp"
bad=0
while read -r program want; do
  got=$(bash "$check" "$work/$program" 2>"$work/err") || got=fail
  if [ "$got" != "$want" ]; then
    echo "FAILED: $program: \"$got\", not \"$want\" ($(cat "$work/err"))" >&2
    bad=1
  fi
done <<'CASES'
pie-now static-pie
pie-lazy fail
static plain static
dynamic fail
CASES
[ "$bad" -eq 0 ] && echo "elf-check: each program judged as its table says"

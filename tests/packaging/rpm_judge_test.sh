#!/usr/bin/env bash
# packaging/rpm-check's judgements, fed canned rpmlint output and Requires
# lists: each case must come out as its table says.
set -euo pipefail
. "$1/packaging/rpm-judge.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bad=0
judge() {  # expected (pass or fail), what, command...
  local want=$1 what=$2 got=pass
  shift 2
  "$@" >/dev/null || got=fail
  if [ "$got" != "$want" ]; then
    echo "FAILED: $what: $got, not $want" >&2
    bad=1
  fi
}

# rpmlint: exit status, last line of its output.
summary='3 packages and 1 specfiles checked; %s, 0 badness; has taken 0.4 s'
while IFS='|' read -r want status counts what; do
  # shellcheck disable=SC2059
  printf "$summary\n" "$counts" >"$work/lint.log"
  judge "$want" "rpmlint $what" rpmlint_clean "$status" "$work/lint.log"
done <<'CASES'
pass|0|0 errors, 0 warnings|clean
fail|0|0 errors, 2 warnings|warnings, exit status 0
fail|0|0 errors, 10 warnings|ten warnings
fail|64|1 errors, 0 warnings|an error
fail|1|0 errors, 0 warnings|clean summary, failed run
CASES
: >"$work/lint.log"
judge fail "rpmlint with no summary" rpmlint_clean 0 "$work/lint.log"

# Requires: one a line, as rpm-check gets them.
libc='libc.so.6()(64bit)
libc.so.6(GLIBC_2.2.5)(64bit)
libc.so.6(GLIBC_2.34)(64bit)
rtld(GNU_HASH)'
judge pass "Requires: the C library" requires_only_libc "$libc"
judge pass "Requires: 32-bit C library" requires_only_libc 'libc.so.6
libc.so.6(GLIBC_2.34)'
judge fail "Requires: libstdc++ too" requires_only_libc "$libc
libstdc++.so.6()(64bit)"
judge fail "Requires: libm too" requires_only_libc "libm.so.6()(64bit)
$libc"
judge fail "Requires: libstdc++ only" requires_only_libc 'libstdc++.so.6()(64bit)'
judge fail "Requires: a package name" requires_only_libc "$libc
glibc"
[ "$bad" -eq 0 ] && echo "rpm-check's judgements: every case as its table says"

#!/usr/bin/env bash
# packaging/debian-check's judgement of a build log, fed canned logs: each
# case must come out as its table says.
set -euo pipefail
. "$1/packaging/ctest-judge.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bad=0
while IFS='|' read -r want log what; do
  printf '%b' "$log" >"$work/build.log"
  got=pass
  suite_ran "$work/build.log" || got=fail
  if [ "$got" != "$want" ]; then
    echo "FAILED: $what: $got, not $want" >&2
    bad=1
  fi
done <<'CASES'
pass|dh_auto_test\n100% tests passed, 0 tests failed out of 250\n\nTotal Test time (real) =  12.3 sec\n|a passing run
fail|dh_auto_test\n98% tests passed, 5 tests failed out of 250\n|failures
fail|dh_auto_test\nNo tests were found!!!\n100% tests passed, 0 tests failed out of 0\n|no test in it
fail|dh_auto_build\ndh_auto_install\n|no suite run (nocheck)
fail||an empty log
fail|  100% tests passed, 0 tests failed out of 250 (quoted)\n|a summary that is not ctest's own line
CASES
[ "$bad" -eq 0 ] && echo "suite_ran: each log judged as its table says"

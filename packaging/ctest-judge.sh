# shellcheck shell=bash
# The judgement packaging/debian-check makes on a build log, sourced by it
# and by the test that feeds it canned logs.

# The suite ran and passed, and ran something: the log holds ctest's summary
# of a run with no failure and at least one test. ctest passes a run of no
# test at all ("No tests were found"), and a build without its suite
# (nocheck, or dh_auto_test left out) has no summary.
suite_ran() {  # build log
  local ran
  ran=$(sed -n 's/^100% tests passed, 0 tests failed out of \([0-9][0-9]*\)$/\1/p' "$1")
  if [ -z "$ran" ] || [ "$ran" -eq 0 ]; then
    return 1
  fi
}

#!/bin/sh
# Every script in debian/tests is run by autopkgtest, which runs only what
# debian/tests/control lists: each script must be listed there, and each
# entry must depend on the package (by name, or @ for all its binaries), or
# it would test whatever nibrox the machine happens to have.
set -eu
dir=$1
package=$2
fail() { echo "FAIL: $*"; exit 1; }
test -f "$dir/control" || fail "no $dir/control"
# One line per entry: its tests, a tab, its dependencies. Continuation lines
# (starting with a blank) belong to the field above.
entries=$(mktemp)
trap 'rm -f "$entries"' EXIT
awk -v OFS='\t' '
  function done() { if (tests != "" || deps != "") print tests, deps; tests = deps = ""; field = "" }
  /^[ \t]*$/ { done(); next }
  /^[ \t]/ { if (field == "t") tests = tests " " $0; else if (field == "d") deps = deps " " $0; next }
  { field = "" }
  /^Tests:/ { field = "t"; tests = substr($0, 7) }
  /^Depends:/ { field = "d"; deps = substr($0, 9) }
  END { done() }
' "$dir/control" >"$entries"
test -s "$entries" || fail "$dir/control lists no tests"
while IFS="$(printf '\t')" read -r tests deps; do
  test -n "$(echo "$tests" | tr -d ' ,')" || fail "an entry of $dir/control has no Tests"
  echo "$deps" | tr ', |' '\n\n\n' | sed 's/(.*//' | grep -qx "$package\|@" ||
    fail "the entry for$tests does not depend on $package (Depends:$deps)"
done <"$entries"
for script in "$dir"/*; do
  name=$(basename "$script")
  [ "$name" = control ] && continue
  cut -f1 "$entries" | tr ', ' '\n\n' | grep -qx "$name" || fail "$dir/control does not list $name"
done
echo "ok: every script in $dir is listed in its control, each entry depending on $package"

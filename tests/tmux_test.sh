#!/bin/sh
# The screen clear on a live terminal: tmux runs nibrox in a pane full of
# text, and the captured screen must start with the banner, with none of the
# old text left; with stdout redirected the screen is still cleared and the
# file holds the dump and no escape byte. Without a controlling terminal the
# dump is printed as usual.
set -eu
nibrox=$1
work=$(mktemp -d)
# The fixture is named relative to the pane's folder, so the header line is
# as short as its name whatever the build's path.
cp "$2" "$work/f.bin"
fixture=f.bin
sock="nibrox-test-$$"
trap 'tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
export TERM=xterm

expected="$work/expected"
{
  printf '%s\n' "==============================================================================" \
    "Nibrox v1.0 (16/09/2003)                               (c) 2003 Equipo Nibrox." \
    "==============================================================================" \
    "" "El archivo visualizado es: $fixture" "" \
    "0000    30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef"
} >"$expected"

tmux -L "$sock" new-session -d -x 100 -y 40 -c "$work" "env PS1='$ ' sh"

fail() { echo "FAIL: $*"; tmux -L "$sock" capture-pane -p; exit 1; }

# Types a command after a screenful of filler, waits for its end marker, and
# leaves the screen in $work/screen. Each run has its own marker, so the wait
# never stops on the one before, still on the screen until the filler comes.
run=0
run_in_pane() {
  run=$((run + 1))
  tmux -L "$sock" send-keys "for i in \$(seq 60); do echo filler-\$i; done" Enter
  tmux -L "$sock" send-keys "$1; echo end-$run-\$?-mark" Enter
  i=0
  while :; do
    tmux -L "$sock" capture-pane -p >"$work/screen"
    grep -q "^end-$run-[0-9]*-mark\$" "$work/screen" && break
    i=$((i + 1))
    [ "$i" -lt 200 ] || fail "no end marker after: $1"
    sleep 0.05
  done
}

run_in_pane "$nibrox $fixture"
head -n 1 "$work/screen" | grep -qx '=\{78\}' || fail "screen does not start with the banner"
grep -q filler "$work/screen" && fail "old text left on the screen"
head -n 7 "$work/screen" | cmp -s - "$expected" || fail "screen is not the dump"
grep -qx "end-$run-0-mark" "$work/screen" || fail "exit status not 0"

run_in_pane "$nibrox $fixture > $work/out.txt"
grep -q filler "$work/screen" && fail "not cleared with stdout redirected"
cmp -s "$work/out.txt" "$expected" || fail "out.txt is not the dump"
if grep -q "$(printf '\033')" "$work/out.txt"; then fail "escape byte in out.txt"; fi

run_in_pane "$nibrox > $work/empty.txt"
grep -q filler "$work/screen" && fail "not cleared with no arguments"
test ! -s "$work/empty.txt" || fail "output with no arguments"
grep -qx "end-$run-0-mark" "$work/screen" || fail "exit status not 0 with no arguments"

(cd "$work" && setsid -w "$nibrox" "$fixture") </dev/null >"$work/notty.txt" 2>&1 || fail "failed without a terminal"
cmp -s "$work/notty.txt" "$expected" || fail "dump without a terminal differs"

echo "terminal cleared in all three runs; no-terminal run dumped as usual"

#!/bin/sh
# The Windows build on a console: Wine gives a program started from a
# terminal a console shown on that terminal, here a tmux pane full of text.
# The captured screen must start with the banner with none of the old text
# left; with stdout redirected the screen is still cleared and the file holds
# the dump and no escape byte; a UTF-8 name shows as itself on the screen,
# and a name's control characters as '?', but exactly in a file stdout is
# redirected to;
# nibrox-undump's messages show a name's control characters as '?' too, on
# a console stderr; and the console's code page is the same after the run
# as before it, also when the run ends by Ctrl-C.
set -eu
wine=$1
exe=$2
fixture=$3
console_cp=$4  # prints the console's output code page
ctrl_c=$5      # runs nibrox, sends it Ctrl-C, checks the code page after
undump=$6
work=$(mktemp -d)
sock="nibrox-wine-test-$$"
# A command that fails without a word of its own still says the test failed.
trap 'status=$?; [ "$status" -eq 0 ] || echo "FAIL: status $status, after run ${run:-0}"
  tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
export TERM=xterm LC_ALL=C.UTF-8

expected() {
  printf '%s\n' "==============================================================================" \
    "Nibrox v1.0 (16/09/2003)                               (c) 2003 Equipo Nibrox." \
    "==============================================================================" \
    "" "El archivo visualizado es: $1" "" \
    "0000    30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef"
}

tmux -L "$sock" new-session -d -x 120 -y 40 "env PS1='$ ' sh"

fail() { echo "FAIL: $*"; tmux -L "$sock" capture-pane -p; exit 1; }

# Types a command after a screenful of filler, waits for its end marker, and
# leaves the screen in $work/screen. Each run has its own marker, so the wait
# never stops on the one before, still on the screen until the filler comes.
run=0
run_in_pane() {
  run=$((run + 1))
  tmux -L "$sock" send-keys "clear; for i in \$(seq 60); do echo filler-\$i; done" Enter
  tmux -L "$sock" send-keys "$1; echo end-$run-\$?-mark" Enter
  i=0
  while :; do
    tmux -L "$sock" capture-pane -p >"$work/screen"
    grep -q "^end-$run-[0-9]*-mark\$" "$work/screen" && break
    i=$((i + 1))
    [ "$i" -lt 600 ] || fail "no end marker after: $1"
    sleep 0.05
  done
}

expected "$fixture" >"$work/expected"
run_in_pane "'$wine' '$exe' '$fixture'"
head -n 1 "$work/screen" | grep -qx '=\{78\}' || fail "screen does not start with the banner"
grep -q filler "$work/screen" && fail "old text left on the screen"
head -n 7 "$work/screen" | cmp -s - "$work/expected" || fail "screen is not the dump"
grep -qx "end-$run-0-mark" "$work/screen" || fail "exit status not 0"

run_in_pane "'$wine' '$exe' '$fixture' > '$work/out.txt'"
grep -q filler "$work/screen" && fail "not cleared with stdout redirected"
cmp -s "$work/out.txt" "$work/expected" || fail "out.txt is not the dump"
if grep -q "$(printf '\033')" "$work/out.txt"; then fail "escape byte in out.txt"; fi

name="$work/año “citado” 日本.bin"
cp "$fixture" "$name"
expected "$name" >"$work/expected-utf8"
run_in_pane "'$wine' '$exe' '$name'"
head -n 7 "$work/screen" | cmp -s - "$work/expected-utf8" || fail "UTF-8 name not shown as itself"
grep -qx "end-$run-0-mark" "$work/screen" || fail "exit status not 0 with a UTF-8 name"

# A name that would set the colour and ring the bell shows its control
# characters as '?' on the console, in the header and in the error line.
# The error line ends in a lone space: a newline after it puts the end
# marker on a line of its own.
run_in_pane "'$wine' '$exe' \"\$(printf '$work/x\\033[31m\\007')\"; s=\$?; echo; (exit \$s)"
grep -qxF "El archivo visualizado es: $work/x?[31m?" "$work/screen" || fail "control characters reached the console in the header"
grep -qxF "Error:fopen  $work/x?[31m?" "$work/screen" || fail "control characters reached the console in the error line"
grep -qx "end-$run-1-mark" "$work/screen" || fail "exit status not 1 for a missing name"

# The same with stdout in a file, stderr still on the console: it is stdout
# that is asked, and the file holds the name exactly.
run_in_pane "'$wine' '$exe' \"\$(printf '$work/x\\033[31m\\007')\" > '$work/names-out.txt'"
hostile=$(printf '%s/x\033[31m\007' "$work")
{
  expected "$hostile" | head -n 6
  printf 'Error:fopen  %s\n ' "$hostile"
} >"$work/expected-names"
cmp -s "$work/names-out.txt" "$work/expected-names" || fail "a name not written exactly into a file"

# The same name as a dump nibrox-undump cannot open, stdout away from the
# console: its message on stderr, the console, on a line of its own or
# after the shell's prompt (nibrox-undump clears nothing, and the command
# typed ahead may have been echoed before the prompt came).
run_in_pane "'$wine' '$undump' \"\$(printf '$work/x\\033[31m\\007')\" > '$work/undump-out'"
sed 's/^\$ //' "$work/screen" | grep -qxF "Error:fopen  $work/x?[31m?" || fail "control characters reached the console in nibrox-undump's message"
grep -qx "end-$run-1-mark" "$work/screen" || fail "nibrox-undump's exit status not 1 for a missing dump"

# cmd keeps one console across its commands: its output code page before
# and after the run.
# winepath has been seen to fail, rarely, on a loaded machine: once more,
# then the failure said.
windows_path() {
  "$wine" winepath -w "$1" 2>/dev/null || "$wine" winepath -w "$1" 2>"$work/winepath.err" ||
    { echo "FAIL: winepath -w $1: $(cat "$work/winepath.err")" >&2; exit 1; }
}
wexe=$(windows_path "$exe")
wfixture=$(windows_path "$fixture")
wcp=$(windows_path "$console_cp")
# One word an argument, so Wine adds no quotes for cmd to take apart.
run_in_pane "cd '$work' && '$wine' cmd /c '$wcp' '>' before.txt '&' '$wexe' '$wfixture' '>' cmd-out.txt '&' '$wcp' '>' after.txt"
expected "$wfixture" >"$work/expected-cmd"
cmp -s "$work/cmd-out.txt" "$work/expected-cmd" || fail "nibrox under cmd did not dump the fixture"
test -s "$work/before.txt" || fail "no code page read"
grep -q 65001 "$work/before.txt" && fail "the console already shows UTF-8: the check would prove nothing"
cmp -s "$work/before.txt" "$work/after.txt" ||
  fail "code page not restored: $(cat "$work/before.txt") then $(cat "$work/after.txt")"

# The console's own old text: cmd echoes lines into the console, then
# nibrox clears it; a new console starts blank, so only this shows whether
# the clear blanks the console or only homes its cursor.
fill=
for i in 1 2 3 4 5 6 7 8 9; do fill="$fill echo filler-$i '&'"; done
run_in_pane "'$wine' cmd /c$fill '$wexe' '$wfixture'"
grep -q filler "$work/screen" && fail "cmd's old text left in the console"
head -n 7 "$work/screen" | cmp -s - "$work/expected-cmd" || fail "screen is not the dump after cmd's text"

run_in_pane "'$wine' '$ctrl_c' '$wexe'"
grep -qx "end-$run-0-mark" "$work/screen" || fail "code page not restored after Ctrl-C"

echo "console cleared in all runs, cmd's own text included, UTF-8 name shown, control characters as '?' (nibrox-undump's messages too), code page $(cat "$work/before.txt") restored at the end and after Ctrl-C"

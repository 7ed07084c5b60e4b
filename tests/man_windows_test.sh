#!/bin/sh
# One man source, two texts: rendered as man does, a page speaks of Linux;
# rendered with -rW1, as for the Windows zip, it names nothing Windows lacks
# (/dev/stdin, /dev/tty, stty tostop, background jobs, FIFOs, SIGPIPE), and
# says what a Windows user does instead. Both say what a reader that leaves
# the pipe gives: SIGPIPE on Linux, or the fwrite line and status 1 where it
# is ignored; on Windows the fwrite line and status 1.
set -eu
groff=$1
dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
# The lines of a section: from its heading to the next one.
section() { sed -n "/^$2\$/,/^[^ ]/p" "$1"; }
has() { grep -qF -- "$2" "$1"; }

# page: its EXIT STATUS and DIAGNOSTICS headings, how the latter tells of
# SIGPIPE left as it is, its word for a background job, and what it tells a
# Windows user to do in place of naming stdin
for row in "nibrox.1:EXIT STATUS:DIAGNOSTICS:SIGPIPE is not ignored:background:program > file.bin" \
  "nibrox.es.1:ESTADO DE SALIDA:ERRORES:SIGPIPE no se ignora:segundo plano:programa > archivo.bin"; do
  IFS=: read -r page exit_status diagnostics default background instead <<ROW
$row
ROW
  linux=$work/$page.linux
  windows=$work/$page.windows
  "$groff" -man -Tutf8 -P-cbou "$dir/$page" >"$linux"
  "$groff" -man -Tutf8 -P-cbou -rW1 "$dir/$page" >"$windows"
  for word in /dev/stdin /dev/tty "stty tostop" "$background" "&)" FIFO SIGPIPE; do
    has "$linux" "$word" || fail "$page for Linux lacks \"$word\""
    if has "$windows" "$word"; then fail "$page for Windows names \"$word\""; fi
  done
  section "$linux" "$exit_status" >"$work/exit"
  for word in SIGPIPE 141 "Error:fwrite  stdout"; do
    has "$work/exit" "$word" || fail "$page for Linux: $exit_status lacks \"$word\""
  done
  section "$linux" "$diagnostics" | tr -s ' \n' '  ' | grep -qF "$default" ||
    fail "$page for Linux: $diagnostics lacks \"$default\""
  section "$windows" "$exit_status" >"$work/exit"
  for word in more "Error:fwrite  stdout"; do
    has "$work/exit" "$word" || fail "$page for Windows: $exit_status lacks \"$word\""
  done
  for word in CONOUT$ "$instead" "| more" README.txt; do
    has "$windows" "$word" || fail "$page for Windows lacks \"$word\""
  done
done
[ "$failed" -eq 0 ] || exit 1
echo "Linux and Windows texts of both pages say what their system has"

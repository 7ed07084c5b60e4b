#!/bin/sh
# The English and the Spanish manual say the same: the same sections,
# paragraphs and lists in the same order, and the same examples, byte for
# byte (the lines between .nf and .fi).
set -eu
en=$1
es=$2
shape() { grep -o '^\.\(TH\|SH\|SS\|TP\|IP\|PP\|RS\|RE\|nf\|fi\)' "$1" | tr '\n' ' '; }
examples() { sed -n '/^\.nf/,/^\.fi/p' "$1"; }
[ "$(shape "$en")" = "$(shape "$es")" ] || {
  echo "FAIL: the manuals differ in shape:"
  echo "en: $(shape "$en")"
  echo "es: $(shape "$es")"
  exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
examples "$en" >"$work/en"
examples "$es" | diff "$work/en" - || { echo "FAIL: the examples differ"; exit 1; }
echo "same shape and examples: $(wc -l <"$work/en") example lines"

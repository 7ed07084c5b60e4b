#!/bin/sh
# The sources keep their layers: nibrox (src/viewer) and nibrox-undump
# (src/undump) each build over the shared layer (src/common, the console's
# interface, and the platform's src/posix or src/win), never over each
# other, and the shared layer over nothing of theirs. The format's texts are
# spelled in src/common/format.h alone, no file name repeats its folder, and
# nibrox-undump's link takes no viewer code.
#   layering_test.sh SOURCE_DIR BUILD_DIR
set -u
src=$1/src
build=$2
status=0
fail() {
  echo "$*"
  status=1
}

# What each folder's files may include, by the include's folder.
for f in "$src"/*/*; do
  dir=$(basename "$(dirname "$f")")
  case $dir in
    viewer) allowed='common|console|viewer' ;;
    undump) allowed='common|undump' ;;
    posix) allowed='common|console|posix' ;;
    win) allowed='common|console|win' ;;
    common) allowed='common' ;;
    console) allowed='common|console' ;;
    *) fail "$f: a folder of src/ that has no layer"; continue ;;
  esac
  grep -n '^#include "' "$f" | sed 's/^\([0-9]*\):#include "\([^"]*\)".*/\1 \2/' |
    while read -r line inc; do
      case $inc in
        */*) ;;
        *) echo "$f:$line: includes $inc without its folder"; continue ;;
      esac
      echo "${inc%%/*}" | grep -Eqx "$allowed" || echo "$f:$line: includes $inc"
    done >"$build/layering.out"
  if [ -s "$build/layering.out" ]; then
    cat "$build/layering.out"
    status=1
  fi
  case $(basename "$f") in
    *_posix.* | *_win.* | undump_*) fail "$f: its name repeats what its folder says" ;;
  esac
done
rm -f "$build/layering.out"

# The texts of the format, outside the header that holds them.
for text in 'Error:f' 'El archivo visualizado' 'Nibrox v' '0123456789abcdef' '\\x1b\[H' '"\*\\n"'; do
  grep -rn -- "$text" "$src" | grep -v "^$src/common/format.h:" | sed 's/^/spelled outside format.h: /' |
    grep . && status=1
done

# nibrox-undump's link line names the platform library and its own, not the viewer's.
link=$build/CMakeFiles/nibrox-undump.dir/link.txt
if [ ! -f "$link" ]; then
  fail "no link line at $link"
elif grep -q nibrox_viewer "$link"; then
  fail "nibrox-undump links the viewer's library: $(cat "$link")"
fi
exit $status

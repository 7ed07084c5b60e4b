#!/bin/sh
# The .deb gets no lintian tag at all, not even an informational or pedantic
# one; its binary passes hardening-check (where installed; control flow
# marking aside, which Debian's start files lack); it is labelled with the
# architecture of the binary it holds, and its Depends cover every library
# the binary loads, at the newest C library symbol version it asks for.
# Which package holds a library comes from the shlibs files of what is
# installed (a cross toolchain's name it with an architecture, dropped here).
set -eu
# readelf's and lintian's words in English, whatever the caller's language.
export LC_ALL=C
unset LANGUAGE
build=$1
lintian=$2
readelf=$3
hardening_check=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Packed under the strictest umask, which must not show in the package.
(umask 077 && cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
deb=$(ls "$work"/out/nibrox_*.deb)

"$lintian" -I --pedantic --fail-on error,warning,info,pedantic "$deb" >"$work/lintian" 2>&1 || {
  cat "$work/lintian"
  echo "FAIL: lintian"
  exit 1
}
grep -E '^[EWIPXCO]: ' "$work/lintian" && { echo "FAIL: lintian tags"; exit 1; }

dpkg-deb -x "$deb" "$work/root"

if [ -n "$hardening_check" ]; then
  for program in nibrox nibrox-undump; do
    "$hardening_check" --nocfprotection "$work/root/usr/bin/$program" ||
      { echo "FAIL: hardening-check $program"; exit 1; }
  done
fi

# The label matches both binaries inside, in the control file and the file
# name: each Debian architecture's ELF class, byte order and machine, and for
# those that share a machine, the float ABI in its flags.
arch=$(dpkg-deb -f "$deb" Architecture)
row=$(grep "^$arch|" <<'EOF'
amd64|ELF64|little endian|Advanced Micro Devices X86-64|
arm64|ELF64|little endian|AArch64|
armhf|ELF32|little endian|ARM|hard-float ABI
armel|ELF32|little endian|ARM|soft-float ABI
i386|ELF32|little endian|Intel 80386|
ppc64el|ELF64|little endian|PowerPC64|abiv2
s390x|ELF64|big endian|IBM S/390|
mips64el|ELF64|little endian|MIPS R3000|
riscv64|ELF64|little endian|RISC-V|double-float ABI
EOF
) || { echo "FAIL: no ELF known for architecture $arch"; exit 1; }
IFS='|' read -r _ class data want_machine flags <<EOF
$row
EOF
for program in nibrox nibrox-undump; do
  header=$("$readelf" -h "$work/root/usr/bin/$program")
  field() { echo "$header" | sed -n "s/^ *$1: *//p"; }
  machine=$(field Machine)
  elf="$(field Class)|$(field Data | sed 's/.*, //')|$machine|$(field Flags)"
  case "$elf" in
    "$class|$data|$want_machine|"*"$flags"*) ;;
    *) echo "FAIL: package for $arch holds a $program of $elf"; exit 1 ;;
  esac
done
[ "$(basename "$deb")" = "nibrox_$(dpkg-deb -f "$deb" Version)_$arch.deb" ] ||
  { echo "FAIL: file name $(basename "$deb") for $arch"; exit 1; }
echo "$(basename "$deb"): $machine"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
needed=$("$readelf" -d "$work/root/usr/bin/nibrox" "$work/root/usr/bin/nibrox-undump" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | sort -u)
[ -n "$needed" ] || { echo "FAIL: no NEEDED entries read"; exit 1; }
for lib in $needed; do
  name=${lib%%.so.*}
  soversion=${lib##*.so.}
  pkgs=$(cat /var/lib/dpkg/info/*.shlibs 2>/dev/null | awk -v n="$name" -v v="$soversion" \
    '$1 == n && $2 == v { sub(/:.*/, "", $3); print $3 }' | sort -u)
  [ -n "$pkgs" ] || { echo "FAIL: no installed package provides $lib"; exit 1; }
  ok=no
  for p in $pkgs; do
    if echo "$depends" | tr ',' '\n' | grep -Eq "^ *$p( |$)"; then ok=$p; fi
  done
  [ "$ok" != no ] || { echo "FAIL: $lib ($pkgs) not in Depends"; exit 1; }
  echo "$lib: $ok"
done

# The C library's version in Depends is at least the newest one asked for.
glibc=$("$readelf" -V "$work/root/usr/bin/nibrox" "$work/root/usr/bin/nibrox-undump" | sed -n 's/.*Name: GLIBC_\([0-9.]*\).*/\1/p' |
  sort -V | tail -n 1)
have=$(echo "$depends" | tr ',' '\n' | sed -n 's/^ *libc6 *(>= *\([^)]*\)).*/\1/p')
[ -n "$glibc" ] && [ -n "$have" ] || { echo "FAIL: no libc6 version to compare"; exit 1; }
dpkg --compare-versions "$have" ge "$glibc" || { echo "FAIL: libc6 >= $have, binary asks GLIBC_$glibc"; exit 1; }
echo "lintian: clean; libc6 >= $have covers GLIBC_$glibc"

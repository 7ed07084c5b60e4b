# shellcheck shell=bash
# What the packaging scripts share, sourced by them and by their tests: the
# project's version, its Debian architectures, the number of build jobs and
# the hardening check of a package's programs.

# The version of CMakeLists.txt's project() line, read from standard input;
# says so and fails where there is none.
version_of_cmakelists() {
  local version
  version=$(sed -n 's/^project(nibrox VERSION \([0-9.]*\) .*/\1/p')
  [ -n "$version" ] || { echo "no version in CMakeLists.txt" >&2; return 1; }
  echo "$version"
}

# The version of the commit checked out: what a tarball made from HEAD
# holds, whatever the work tree's CMakeLists.txt says.
committed_version() {
  git show HEAD:CMakeLists.txt | version_of_cmakelists
}

# The version of the sources in a folder, as they are on disk.
tree_version() {  # source folder
  version_of_cmakelists <"$1/CMakeLists.txt"
}

# A setting of a toolchain file: the value of its set(VARIABLE ...), quotes
# taken off.
toolchain_setting() {  # toolchain file, variable
  sed -n "s/^set($2 \(.*\))$/\1/p" "$1" | tr -d '"'
}

# Each Debian architecture the project builds for, one a line as
# ARCH:TRIPLET:EMULATOR, sorted by name: amd64, built natively (no triplet,
# no emulator), and the one each Linux toolchain file of the sources'
# cmake/ names, with the GNU triplet of its cross compiler and the qemu-user
# program its binaries run under (empty where they run natively). Fails,
# saying why, where a toolchain file names no architecture or triplet, or
# two name the same architecture.
deb_arches() {  # source folder
  local f arch triplet list=amd64::
  for f in "$1"/cmake/*-linux-*.cmake; do
    [ -f "$f" ] || { echo "no Linux toolchain file in $1/cmake" >&2; return 1; }
    arch=$(toolchain_setting "$f" nibrox_deb_arch)
    triplet=$(toolchain_setting "$f" nibrox_triplet)
    if [ -z "$arch" ] || [ -z "$triplet" ]; then
      echo "$f: no nibrox_deb_arch or nibrox_triplet" >&2
      return 1
    fi
    if grep -q "^$arch:" <<<"$list"; then
      echo "$f: $arch is named by another toolchain file too" >&2
      return 1
    fi
    list+=$'\n'"$arch:$triplet:$(toolchain_setting "$f" nibrox_emulator)"
  done
  LC_ALL=C sort <<<"$list"
}

# How many jobs a build runs: CI_JOBS where it is set, as for CI, else one
# per core.
build_jobs() {
  echo "${CI_JOBS:-$(nproc)}"
}

# hardening-check on every program a package installs, each file of the
# /usr/bin of its unpacked root, with the options given after the root
# (control flow marking not asked for: Debian's start files lack it). Fails
# where any one of them lacks a flag.
hardening_check_programs() {  # unpacked package root, hardening-check options...
  local root=$1
  shift
  hardening-check --nocfprotection "$@" "$root"/usr/bin/*
}

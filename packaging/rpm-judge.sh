# shellcheck shell=bash
# The judgements packaging/rpm-check makes on what rpmlint and rpm said,
# sourced by it and by the test that feeds them canned output.

# rpmlint's exit status and its output file: clean is status 0 and a summary
# of no error and no warning.
rpmlint_clean() {  # status, log file
  [ "$1" -eq 0 ] && grep -q ' 0 errors, 0 warnings' "$2"
}

# The .rpm's Requires, one a line (rpmlib's own left out): the C library,
# libc.so.6 with its symbol versions, and its loader's rtld(GNU_HASH), and
# nothing else. Prints any other line.
requires_only_libc() {  # requires, one a line
  ! grep -vE '^(libc\.so\.6(\((GLIBC_[0-9.]+)?\))?(\(64bit\))?|rtld\(GNU_HASH\))$' <<<"$1"
}

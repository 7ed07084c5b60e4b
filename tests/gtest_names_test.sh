#!/bin/sh
# No test's value, as gtest lists it, carries an address, which would differ
# from build to build: neither a pointer (0x...) nor the raw bytes gtest
# shows of a struct it has no printer for. The arguments run the suite.
set -eu
list=$("$@" --gtest_list_tests)
[ -n "$list" ] || { echo "FAIL: no tests listed"; exit 1; }
if echo "$list" | grep -E '0x[0-9a-fA-F]{4,}|-byte object <'; then
  echo "FAIL: the values above carry an address, or bytes that may"
  exit 1
fi
echo "$(echo "$list" | grep -c 'GetParam() = ') values listed, none with an address"

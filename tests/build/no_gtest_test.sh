#!/bin/sh
# A hand build on a machine without GoogleTest configures: the programs are
# built, the tests are left out and the configure output says so once.
# no_gtest_test.sh SOURCE-DIR
set -eu
src=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/marlvex-no-gtest.XXXXXX")
trap 'rm -rf "$dir"' EXIT
out=$dir/configure.out
if ! cmake -S "$src" -B "$dir/build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$out" 2>&1; then
  cat "$out"
  echo "FAIL: configure without GoogleTest failed"
  exit 1
fi
n=$(grep -c "GoogleTest not found: the tests are not built" "$out" || true)
if [ "$n" != 1 ]; then
  cat "$out"
  echo "FAIL: the note that the tests are left out came $n times"
  exit 1
fi
if [ -e "$dir/build/tests" ]; then
  echo "FAIL: the tests were configured all the same"
  exit 1
fi
grep -q "marlvex" "$dir/build/Makefile" || { echo "FAIL: no program to build"; exit 1; }
echo "OK"

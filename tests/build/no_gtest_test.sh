#!/bin/sh
# A hand build on a machine without GoogleTest configures: the programs are
# built, the tests are left out and the configure output says so once. A hand
# build without a type is optimised (Release); a type given is kept.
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
# Without a type the hand build is optimised; a type given is kept.
grep -qx "CMAKE_BUILD_TYPE:STRING=Release" "$dir/build/CMakeCache.txt" ||
  { grep CMAKE_BUILD_TYPE "$dir/build/CMakeCache.txt"; echo "FAIL: the build without a type is not Release"; exit 1; }
if ! cmake -S "$src" -B "$dir/debug" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
       -DCMAKE_BUILD_TYPE=Debug >"$out" 2>&1; then
  cat "$out"
  echo "FAIL: configure with a type failed"
  exit 1
fi
grep -qx "CMAKE_BUILD_TYPE:STRING=Debug" "$dir/debug/CMakeCache.txt" ||
  { echo "FAIL: the build type given was not kept"; exit 1; }
echo "OK"

#!/bin/sh
# cmake --install into a scratch prefix gives a working installation: the
# programs, the manual page, and the adapters found by the installed marlvex
# (not the ones of the source tree) for a real EXPORT.
set -eu
build=$1
root=$(mktemp -d "${TMPDIR:-/tmp}/marlvex-install.XXXXXX")
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$root/prefix" >/dev/null
for f in bin/marlvex bin/pcbmsg share/man/man1/marlvex.1 share/marlvex/adapters/PKZIP \
  share/marlvex/adapters/common.sh; do
  [ -e "$root/prefix/$f" ] || fail "$f not installed"
done

# The source tree's adapters must not be what the installed program uses:
# move the installation away from the build, and keep PATH to the system.
mv "$root/prefix" "$root/moved"
bin=$root/moved/bin
unset MARLVEX_ADAPTERS
export PATH=/usr/bin:/bin

inst=$root/bbs
mkdir -p "$inst/one" "$inst/net" "$inst/lost" "$inst/out"
cd "$inst"
for b in one/MSGS net/MATRIX lost/LOST; do "$bin/pcbmsg" create "$b" >/dev/null; done
echo "Hello" | "$bin/pcbmsg" post one/MSGS --subject Test >/dev/null
cat >MARLVEX.CFG <<CFG
ORIGIN 2:280/1
NET_MAIL $inst/net
LOST_MAIL $inst/lost
PACKET $inst/out
INTERFACE BINKLEY
AREA 1 ECHO.ONE $inst/one
NODE 2:280/2 1
CFG
"$bin/marlvex" EXPORT >out.txt 2>&1 || { cat out.txt; fail "installed marlvex EXPORT failed"; }
[ -f out/01180002.flo ] || { cat out.txt; fail "no flow file"; }
bundle=$(ls out | grep -i '^0000ffff\.')
unzip -l "out/$bundle" | grep -q '\.PKT' || fail "no packet in $bundle"

# The usage summary of the installed program matches the manual's commands.
"$bin/marlvex" '?' >usage.txt 2>&1 && fail "usage must exit 1"
for cmd in SET LIST STAT EXPORT IMPORT TOSS STRIP FORCE DOOR; do
  grep -q "^	$cmd " usage.txt || fail "usage lacks $cmd"
  grep -q "^\.B.* $cmd\b\|^\.B $cmd\|^\.BR* \"$cmd\|BI \"$cmd \|^\.BR \"$cmd " \
    "$root/moved/share/man/man1/marlvex.1" || fail "manual lacks $cmd"
done
echo "install: all checks passed"

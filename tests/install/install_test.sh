#!/bin/sh
# cmake --install into a scratch prefix gives a working installation: the
# programs, the manual pages, the example configuration (read by the
# installed marlvex without a fault), and the adapters found by the
# installed marlvex (not the ones of the source tree) for a real EXPORT.
set -eu
build=$1
root=$(mktemp -d "${TMPDIR:-/tmp}/marlvex-install.XXXXXX")
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$root/prefix" >/dev/null
for f in bin/marlvex bin/pcbmsg share/man/man1/marlvex.1 share/man/man1/pcbmsg.1 \
  share/man/man5/marlvex.cfg.5 share/marlvex/MARLVEX.CFG share/marlvex/adapters/PKZIP \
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
# The installed example configuration is read without a fault once its
# folders point into a scratch installation: its Linux paths moved under
# it, its DOS drive C: given by MARLVEX_DRIVE_C.
ex=$root/example
mkdir -p "$ex"
sed -e "s|/srv/bbs|$ex/bbs|g" -e "s|/var/spool/ftn|$ex/ftn|g" \
  "$root/moved/share/marlvex/MARLVEX.CFG" >"$ex/MARLVEX.CFG"
for dir in bbs/work bbs/bad ftn/netmail ftn/outbound ftn/inbound; do mkdir -p "$ex/$dir"; done
for b in bbs/net/MATRIX bbs/lost/LOST bbs/conf/test/MSGS bbs/conf/fsxgen/MSGS c/PCB/CONF/CHAT/CHAT; do
  mkdir -p "$ex/$(dirname "$b")"
  "$bin/pcbmsg" create "$ex/$b" >/dev/null
done
echo "Hello" | "$bin/pcbmsg" post "$ex/c/PCB/CONF/CHAT/CHAT" --subject Test >/dev/null
cd "$ex"
export MARLVEX_DRIVE_C=$ex/c
for cmd in "LIST ALL" EXPORT; do
  "$bin/marlvex" $cmd >out.txt 2>&1 || { cat out.txt; fail "$cmd on the example failed"; }
  if grep -q 'ERROR\|WARNING' out.txt; then cat out.txt; fail "$cmd on the example reported a fault"; fi
  [ "$cmd" != "LIST ALL" ] || grep -q "R28.CHAT" out.txt || { cat out.txt; fail "LIST lacks the areas"; }
done
ls ftn/outbound | grep -q '\.flo$' || { ls -R ftn; fail "EXPORT of the example made no flow file"; }
echo "install: all checks passed"

#!/bin/sh
# Runs the archiver adapters on the real Debian tools, for each archive type: packing two
# packets into one bundle, unpacking it, damaged bundles, a missing packet, member names
# that try to leave the work directory, argument errors and a missing tool.
# Usage: adapters_test.sh ADAPTERS_DIRECTORY
set -u
export LC_ALL=C # the order of ls and sort
adapters=$(cd "${1:?usage: adapters_test.sh ADAPTERS_DIRECTORY}" && pwd) || exit 1
install_hint='apt-get install -y zip unzip arc arj jlha-utils lhasa'

missing=
for tool in zip unzip arc arj jlha lhasa; do
  command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ]; then
  echo "FAIL: archivers not installed:$missing (install them: $install_hint)" >&2
  exit 1
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0
type=-
check() { # check DESCRIPTION COMMAND...: counts a failure when COMMAND fails
  what=$1
  shift
  "$@" || {
    echo "FAIL $type: $what" >&2
    failures=$((failures + 1))
  }
}

# The program's argument lists, one row per type.
pack() { # pack TYPE BUNDLE PACKET
  case $1 in
    ZIP) "$adapters/PKZIP" -M "$2" "$3" ;;
    ARC) "$adapters/PKARC" -M "$2" "$3" ;;
    ARJ) "$adapters/ARJ" M "$2" "$3" ;;
    LZH) "$adapters/LZH" M "$2" "$3" ;;
  esac
}
unpack() { # unpack TYPE BUNDLE DIRECTORY
  case $1 in
    ZIP) "$adapters/PKUNZIP" -O "$2" "$3" ;;
    ARC) "$adapters/PKXARC" -R "$2" "$3" ;;
    ARJ) "$adapters/ARJ" E -U "$2" "$3" ;;
    LZH) "$adapters/LZH" E "$2" "$3" ;;
  esac
}

# hostile TYPE BUNDLE: makes BUNDLE with one member "../../../e" (content "hostile"): ZIP and
# ARC by patching a placeholder name of the same length (neither format checks names), ARJ
# with its full-path switch, LHA written out (a level-0 header: size, sum, method, sizes,
# time, attribute, level, name, CRC-16 of the data).
hostile() {
  h=$(mktemp -d "$root/hostile.XXXXXX")
  placeholder=QQQQQQQQQ # as long as ../../../
  printf 'hostile\n' >"$h/${placeholder}e"
  case $1 in
    ZIP) (cd "$h" && zip -q h.zip "${placeholder}e") ;;
    ARC) (cd "$h" && arc as h.arc "${placeholder}e") >/dev/null ;;
    ARJ)
      mkdir -p "$h/a/b/c"
      mv "$h/${placeholder}e" "$h/e"
      (cd "$h/a/b/c" && arj a -jf -y "$h/h.arj" ../../../e) >/dev/null
      ;;
    LZH)
      printf '\040\243-lh0-\010\0\0\0\010\0\0\0\0\0\0Z\040\0\012../../../eUVhostile\012\0' \
        >"$h/h.lzh"
      ;;
  esac
  archive=$(ls "$h"/h.* 2>/dev/null | head -n 1)
  for at in $(grep -obUa "$placeholder" "$archive" | cut -d: -f1); do
    printf '../../../' | dd of="$archive" bs=1 seek="$at" conv=notrunc 2>/dev/null
  done
  mv "$archive" "$2"
  rm -rf "$h"
}

in_dir() { (cd "$1" && shift && "$@"); }
listing() { (cd "$1" && ls -A | tr '\n' ' '); }
upper() { printf "%s" "$1" | tr "[:lower:]" "[:upper:]"; }
same() { [ "$1" = "$2" ] || { echo "  expected [$2], got [$1]" >&2; return 1; }; }
fails() { if "$@" >/dev/null 2>&1; then return 1; fi; }
copy_of() { # copy_of FILE DIRECTORY: how many files in DIRECTORY hold the bytes of FILE
  n=0
  for f in "$2"/* "$2"/.[!.]*; do
    if [ -f "$f" ] && cmp -s -- "$1" "$f"; then n=$((n + 1)); fi
  done
  echo "$n"
}
newline='
'

for type in ZIP ARC ARJ LZH; do
  d=$root/$type
  mkdir -p "$d/out" "$d/work" "$d/keep"
  head -c 5000 /dev/urandom >"$d/keep/0A0B0C0D.PKT"
  seq 1 2000 >"$d/keep/-1E2F3A4.PKT" # text that Debian arc squeezes wrongly
  cp "$d/keep/0A0B0C0D.PKT" "$d/keep/-1E2F3A4.PKT" "$d/out/"
  bundle=$d/out/0000fff3.MO0

  # Two packets one after the other; the second by relative paths from the folder.
  check "pack first packet" pack $type "$bundle" "$d/out/0A0B0C0D.PKT" >/dev/null
  check "pack second packet (relative paths, name with -)" \
    in_dir "$d/out" pack $type 0000fff3.MO0 -1E2F3A4.PKT >/dev/null
  check "packets gone, bundle without extra extension" same "$(listing "$d/out")" "0000fff3.MO0 "

  # Unpack into WORK (given with a trailing slash).
  check "unpack" unpack $type "$bundle" "$d/work/" >/dev/null
  check "unpacked files" same "$(upper "$(listing "$d/work")")" "-1E2F3A4.PKT 0A0B0C0D.PKT "
  check "first packet bytes" same "$(copy_of "$d/keep/0A0B0C0D.PKT" "$d/work")" 1
  check "second packet bytes" same "$(copy_of "$d/keep/-1E2F3A4.PKT" "$d/work")" 1
  rm -f "$d/work/"*

  # Once more, over files of the same names, one spelled in other letter case, and a
  # folder: nothing there is replaced, the packets arrive under fresh names.
  echo stale >"$d/work/0A0B0C0D.PKT"
  echo stale >"$d/work/-1e2f3a4.pkt"
  check "unpack over taken names" unpack $type "$bundle" "$d/work/" >/dev/null
  check "the files there stay" same "$(cat "$d/work/0A0B0C0D.PKT" "$d/work/-1e2f3a4.pkt")" \
    "stale${newline}stale"
  check "four files" same "$(listing "$d/work" | wc -w)" 4
  check "first packet under a fresh name" same "$(copy_of "$d/keep/0A0B0C0D.PKT" "$d/work")" 1
  check "second packet under a fresh name" same "$(copy_of "$d/keep/-1E2F3A4.PKT" "$d/work")" 1
  fresh=0
  for f in "$d/work"/*; do
    case ${f##*/} in
      0A0B0C0D.PKT | -1e2f3a4.pkt) ;;
      [0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f].[Pp][Kk][Tt]) fresh=$((fresh + 1)) ;;
    esac
  done
  check "fresh names are packets" same "$fresh" 2
  rm -f "$d/work/"*

  # Two members whose names differ only in letter case: both arrive. lhasa itself gives
  # both one lower-case name, so LZH cannot keep them apart.
  if [ "$type" != LZH ]; then
    mkdir "$d/case"
    printf 'upper\n' >"$d/case/A.PKT"
    printf 'lower\n' >"$d/case/a.pkt"
    case $type in
      ZIP) in_dir "$d/case" zip -q ../case.zip A.PKT a.pkt ;;
      ARC) in_dir "$d/case" arc as ../case.zip A.PKT a.pkt >/dev/null ;;
      ARJ) in_dir "$d/case" arj a -e -y ../case.zip A.PKT a.pkt >/dev/null ;;
    esac
    check "unpack members of one name" unpack $type "$d/case.zip" "$d/work" >/dev/null
    check "both members" same "$(cat "$d/work/"* | sort | tr '\n' ' ')" "lower upper "
    rm -rf "$d/work/"* "$d/case"
  fi

  # Bundles that are no archive or a damaged one: failure, nothing written to WORK.
  head -c 2000 /dev/urandom >"$d/garbage.TU0"
  : >"$d/empty.TU0"
  head -c $(($(wc -c <"$bundle") - 100)) "$bundle" >"$d/truncated.TU0"
  for bad in garbage empty truncated; do
    check "unpack $bad fails" fails unpack $type "$d/$bad.TU0" "$d/work"
    check "unpack $bad writes nothing" same "$(listing "$d/work")" ""
  done

  # A missing packet: failure, no bundle created, an existing bundle unchanged.
  cp "$bundle" "$d/bundle.copy"
  check "pack missing packet fails" fails pack $type "$d/out/0000fff3.WE0" "$d/out/FFFF0000.PKT"
  check "pack missing packet into existing bundle fails" \
    fails pack $type "$bundle" "$d/out/FFFF0000.PKT"
  check "no bundle made, existing one unchanged" same "$(listing "$d/out")" "0000fff3.MO0 "
  check "existing bundle bytes" cmp "$d/bundle.copy" "$bundle"

  # A zero-byte bundle (sent and truncated by a mailer) counts as absent: the packet goes
  # into a fresh bundle in its place.
  : >"$d/zero.FR0"
  cp "$d/keep/0A0B0C0D.PKT" "$d/out/0A0B0C0D.PKT"
  check "pack into a zero-byte bundle" pack $type "$d/zero.FR0" "$d/out/0A0B0C0D.PKT" >/dev/null
  check "unpack the bundle that replaced it" unpack $type "$d/zero.FR0" "$d/work" >/dev/null
  check "only the new packet in it" same "$(upper "$(listing "$d/work")")" "0A0B0C0D.PKT "
  rm -f "$d/work/"* "$d/zero.FR0"

  # A member named ../../../e: either refused, or written into WORK as one plain file (e, or
  # a name the tool made harmless, such as nomarch's .._.._.._e); never outside.
  hostile $type "$d/hostile.SA0"
  before=$(cd "$root" && find . ! -path "./$type/work*" | sort)
  if unpack $type "$d/hostile.SA0" "$d/work" >/dev/null 2>&1; then
    landed=$(listing "$d/work")
    case $landed in
      "e " | ".._.._.._e ") check "hostile member lands in WORK as one file" true ;;
      *) check "hostile member lands in WORK as one file" same "$landed" "e " ;;
    esac
    check "hostile member bytes" sh -c 'printf "hostile\n" | cmp -s - "$1"' - "$d/work/${landed% }"
  else
    check "refused hostile bundle writes nothing" same "$(listing "$d/work")" ""
  fi
  after=$(cd "$root" && find . ! -path "./$type/work*" | sort)
  check "nothing written outside WORK" same "$after" "$before"
  rm -rf "$d"
done

# The deflate level of PKZIP: fast by default, MARLVEX_ZIP_LEVEL for another; a level
# that is no digit from 1 to 9 fails and leaves bundle and packet as they were.
type=ZIP-level
d=$root/level
mkdir -p "$d/work"
seq 1 3000 >"$d/keep.PKT"
method() { unzip -v "$1" | awk '$8 == "0A0B0C0D.PKT" { print $2 }'; }
cp "$d/keep.PKT" "$d/0A0B0C0D.PKT"
check "pack at the default level" "$adapters/PKZIP" -M "$d/fast.MO0" "$d/0A0B0C0D.PKT" >/dev/null
check "default level is deflate, fast" same "$(method "$d/fast.MO0")" Defl:F
cp "$d/keep.PKT" "$d/0A0B0C0D.PKT"
check "pack at level 9" env MARLVEX_ZIP_LEVEL=9 "$adapters/PKZIP" -M "$d/best.MO0" \
  "$d/0A0B0C0D.PKT" >/dev/null
check "level 9 is deflate, maximum" same "$(method "$d/best.MO0")" Defl:X
check "unpack level 9" "$adapters/PKUNZIP" -O "$d/best.MO0" "$d/work" >/dev/null
check "level 9 packet bytes" cmp "$d/keep.PKT" "$d/work/0A0B0C0D.PKT"
cp "$d/fast.MO0" "$d/fast.copy"
cp "$d/keep.PKT" "$d/0A0B0C0D.PKT"
for wrong in 0 10 x " 1" -9; do
  check "level [$wrong] fails" fails env MARLVEX_ZIP_LEVEL="$wrong" "$adapters/PKZIP" -M \
    "$d/fast.MO0" "$d/0A0B0C0D.PKT"
  check "level [$wrong] names the setting" sh -c \
    'MARLVEX_ZIP_LEVEL="$1" "$2" -M "$3" "$4" 2>&1 | grep -q MARLVEX_ZIP_LEVEL' - "$wrong" \
    "$adapters/PKZIP" "$d/fast.MO0" "$d/0A0B0C0D.PKT"
done
check "bundle unchanged after a wrong level" cmp "$d/fast.copy" "$d/fast.MO0"
check "packet kept after a wrong level" cmp "$d/keep.PKT" "$d/0A0B0C0D.PKT"

# Wrong argument lists: exit code 2 and a usage line; a missing tool: exit code 127.
type=arguments
mkdir "$root/bin"
for tool in dirname readlink tr; do ln -s "$(command -v "$tool")" "$root/bin/$tool"; done
for row in "PKZIP -M" "PKUNZIP -O" "PKARC -M" "PKXARC -R" "ARJ M" "ARJ E -U" "LZH M" "LZH E"; do
  # shellcheck disable=SC2086 # a row is words
  set -- $row
  script=$1
  shift
  for wrong in "" "-X a b" "$* a" "$* a b c"; do
    # shellcheck disable=SC2086 # the words of $wrong are the arguments
    "$adapters/$script" $wrong 2>"$root/err" >/dev/null
    check "$script $wrong: exit code 2" same "$?" 2
    check "$script $wrong: usage line" grep -q "^usage: $script " "$root/err"
  done
  PATH=$root/bin "$adapters/$script" "$@" "$root/x" "$root/y" 2>"$root/err" >/dev/null
  check "$script $*: exit code 127 without the tool" same "$?" 127
  check "$script $*: names the Debian package" grep -q 'install the Debian package' "$root/err"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "adapters: all checks passed"

# Shared part of the archiver adapters PKZIP, PKUNZIP, PKARC, PKXARC, ARJ and LZH.
# Sourced by them, never run on its own.
#
# An adapter checks its argument list, sets `ext` (the extension its Debian tool expects)
# and defines one of
#   pack_into ARCHIVE NAME  adds the file NAME of the current directory to ARCHIVE
#                           (created when missing), member name NAME without directory;
#   unpack_from ARCHIVE     extracts every member of ARCHIVE, without directories, into
#                           the current directory;
# then calls adapter_pack BUNDLE PACKET or adapter_unpack BUNDLE DIRECTORY.
#
# The tool never sees the caller's paths. It runs in a private folder, on a symbolic link
# or copy named like `bundle.zip`, with short relative arguments, so that neither the
# bundle's own name (0000fff3.MO0, no extension of the tool's), nor a path with wildcard
# characters, nor a name beginning with "-" can change what it does. The result is put in
# place only when the tool succeeded:
# - packing writes the new bundle with one rename and then deletes the packet; on failure
#   the bundle and the packet are as they were;
# - unpacking moves the regular files that the tool extracted into the directory, never
#   replacing anything there: a file whose name the directory holds already (letter case
#   aside) gets a fresh name with its extension; when the tool fails nothing is moved.
#   Whatever a member name says (absolute, "../"), the tool writes inside the private
#   folder, and only plain files at its top level are taken, never symbolic links or
#   directories.
# Exit codes: 0 success; the tool's own code when it failed; 1 for a failure found by the
# adapter; 2 for a wrong argument list; 127 when the Debian tool is missing.

prog=${0##*/}

fail() {
  status=$1
  shift
  printf '%s: %s\n' "$prog" "$*" >&2
  exit "$status"
}

usage() {
  printf 'usage: %s %s\n' "$prog" "$1" >&2
  exit 2
}

# need COMMAND PACKAGE
need() {
  command -v "$1" >/dev/null 2>&1 ||
    fail 127 "$1 not found: install the Debian package $2 (apt-get install $2)"
}

upper() { printf '%s' "$1" | tr '[:lower:]' '[:upper:]'; }

# is_word ARG WORD: ARG is WORD, letter case aside (DOS switches and commands).
is_word() { [ "$(upper "$1")" = "$2" ]; }

# absolute PATH: sets abs to PATH made absolute (not resolved).
absolute() {
  case $1 in
    /*) abs=$1 ;;
    *) abs=${PWD%/}/$1 ;;
  esac
}

stage=
cleanup() {
  cd /
  [ -z "$stage" ] || rm -rf -- "$stage"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# make_stage DIRECTORY: creates the private folder inside DIRECTORY (same file system, so
# that the results can be renamed into place).
make_stage() {
  stage=$(mktemp -d "$1/.marlvex.XXXXXX") || fail 1 "cannot create a temporary folder in $1"
}

# adapter_pack BUNDLE PACKET
adapter_pack() {
  absolute "$1"
  bundle=$abs
  absolute "$2"
  packet=$abs
  name=${packet##*/}
  [ -f "$packet" ] || fail 1 "no packet file $2"
  case $name in
    *[][*?]*) fail 1 "packet name with a wildcard character refused: $name" ;;
  esac
  if [ -e "$bundle" ] || [ -L "$bundle" ]; then
    [ -f "$bundle" ] || fail 1 "$1 is not a file"
    existing=1
    # A zero-byte bundle is one a mailer sent and truncated: it counts as absent.
    [ -s "$bundle" ] || existing=0
  else
    existing=0
  fi
  make_stage "$(dirname -- "$bundle")"
  mkdir -- "$stage/in"
  ln -s -- "$packet" "$stage/in/$name"
  archive=$stage/bundle.$ext
  [ "$existing" = 0 ] || cp -- "$bundle" "$archive" || fail 1 "cannot copy $1"
  cd -- "$stage/in" || fail 1 "cannot enter $stage/in"
  status=0
  pack_into "../bundle.$ext" "$name" </dev/null || status=$?
  [ "$status" = 0 ] || fail "$status" "cannot add $2 to $1 (exit code $status)"
  [ -f "$archive" ] || fail 1 "cannot add $2 to $1 (no archive made)"
  # As for any file the program creates; arc makes its archives readable by the owner only.
  chmod "$(printf '%o' $((0666 & ~$(umask))))" "$archive"
  # The bundle and its name are on disk before the packet goes: a power cut
  # leaves the packet, never a bundle without its data.
  sync -- "$archive" || fail 1 "cannot write $1"
  mv -f -- "$archive" "$bundle" || fail 1 "cannot write $1"
  sync -- "$(dirname -- "$bundle")" || fail 1 "cannot write $1"
  rm -f -- "$packet" || fail 1 "$2 was added to $1 but cannot be deleted"
}

# The awk program that names the target of every member. It reads the names that
# DIRECTORY holds (the file in `taken`, one a line) and the members (standard input, one a
# line). A member whose name is free there, letter case aside (the program sees file
# names as DOS does; lhasa, for one, gives the all-capitals names of DOS archives in lower
# case), keeps it: its name goes to the file `same`, NUL-terminated. A member whose name is
# taken, by a file, a link, a folder or an earlier member, gets a fresh one, eight
# hexadecimal digits and its own extension: member and new name go to the file `pairs`,
# a line each. One pass over both lists, so a bundle of a thousand packets is as quick as
# the tool.
# shellcheck disable=SC2016 # an awk program, no shell expansion wanted
pick_names='
BEGIN {
  while ((getline name < taken) > 0) used[toupper(name)] = 1
  close(taken)
  srand()
  fresh = int(rand() * 2147483647)
  printf "" > same
  printf "" > pairs
}
{ member[NR] = $0; wanted[toupper($0)] = 1 }
END {
  for (i = 1; i <= NR; i++) {
    m = member[i]
    if (!(toupper(m) in used)) {
      used[toupper(m)] = 1
      printf "%s%c", m, 0 > same
      continue
    }
    ext = ""
    if (match(m, /[.][^.]*$/)) ext = substr(m, RSTART)
    do {
      t = sprintf("%08x", fresh++ % 2147483648) ext
    } while ((toupper(t) in used) || (toupper(t) in wanted))
    used[toupper(t)] = 1
    print m > pairs
    print t > pairs
  }
}'

newline='
'

# adapter_unpack BUNDLE DIRECTORY
adapter_unpack() {
  absolute "$1"
  bundle=$abs
  absolute "$2"
  work=$abs
  [ -f "$bundle" ] || fail 1 "no bundle file $1"
  [ -d "$work" ] || fail 1 "no directory $2"
  make_stage "$work"
  mkdir -- "$stage/out"
  ln -s -- "$bundle" "$stage/bundle.$ext"
  cd -- "$stage/out" || fail 1 "cannot enter $stage/out"
  status=0
  unpack_from "../bundle.$ext" </dev/null || status=$?
  [ "$status" = 0 ] || fail "$status" "cannot unpack $1 (exit code $status)"
  # The plain files that the tool extracted, one a line.
  count=0
  for member in * .[!.]* ..?*; do
    if [ -L "$member" ] || { [ -e "$member" ] && [ ! -f "$member" ]; }; then
      printf '%s: skipped %s: not a plain file\n' "$prog" "$member" >&2
    elif [ -f "$member" ]; then
      case $member in
        *"$newline"*) printf '%s: skipped a member whose name holds a line end\n' "$prog" >&2 ;;
        *)
          printf '%s\n' "$member"
          count=$((count + 1))
          ;;
      esac
    fi
  done >"$stage/members"
  [ "$count" -gt 0 ] || fail 1 "no files in $1"
  # One listing of DIRECTORY names every target; nothing there is ever replaced (mv -n,
  # and a member still in place afterwards is a failure).
  ls -A -- "$work" >"$stage/taken" || fail 1 "cannot list $2"
  # Relative names for awk, which would read escapes in a -v value.
  LC_ALL=C awk -v taken=../taken -v same=../same -v pairs=../pairs "$pick_names" \
    <../members || fail 1 "cannot name the files of $1"
  if [ -s "$stage/same" ]; then
    xargs -0 mv -n -t "$work" -- <"$stage/same" || fail 1 "cannot move the files of $1 into $2"
  fi
  while IFS= read -r member && IFS= read -r target; do
    mv -n -T -- "$member" "$work/$target" || fail 1 "cannot move $member into $2"
  done <"$stage/pairs"
  while IFS= read -r member; do
    if [ -e "$member" ] || [ -L "$member" ]; then
      fail 1 "cannot move $member into $2: the name was taken meanwhile"
    fi
  done <"$stage/members"
}

#!/bin/sh
# Renders every page in the manual folder with man's warnings on: a page that
# draws a warning (an unknown macro, a bad escape, a line that cannot be
# broken) fails. Skipped (77) where man is not installed.
set -eu
dir=$1
command -v man >/dev/null 2>&1 || { echo "man not installed: skipped"; exit 77; }
pages=0
failed=0
for page in "$dir"/*.[1-9]; do
  [ -e "$page" ] || continue
  pages=$((pages + 1))
  # man prints groff's warnings on standard error; the page itself is not wanted.
  warnings=$(MANWIDTH=80 man -l --warnings "$page" 2>&1 >/dev/null) || {
    echo "FAIL: man could not render $page"; failed=1; continue; }
  if [ -n "$warnings" ]; then
    echo "FAIL: $page:"; echo "$warnings"; failed=1
  fi
done
[ "$pages" -gt 0 ] || { echo "FAIL: no manual pages in $dir"; exit 1; }
[ "$failed" -eq 0 ] || exit 1
echo "man: $pages pages render without warnings"

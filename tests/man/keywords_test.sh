#!/bin/sh
# Every keyword the configuration reader accepts is described in
# marlvex.cfg(5) and shown (set or commented out) in the example MARLVEX.CFG.
set -eu
src=$1
page=$src/man/marlvex.cfg.5
example=$src/share/MARLVEX.CFG
keywords=$(sed -n 's/^    {"\([A-Z_]*\)", [a-z].*/\1/p' "$src/src/config/reader.cc")
count=$(echo "$keywords" | wc -w)
[ "$count" -ge 40 ] || { echo "FAIL: only $count keywords found in reader.cc"; exit 1; }
failed=0
for k in $keywords; do
  grep -E '^\.BI? ' "$page" | grep -qw -- "$k" || { echo "FAIL: marlvex.cfg.5 lacks $k"; failed=1; }
  grep -Eq "^;?$k[ 	]" "$example" || { echo "FAIL: the example lacks $k"; failed=1; }
done
[ "$failed" -eq 0 ] || exit 1
echo "keywords: all $count described and shown"

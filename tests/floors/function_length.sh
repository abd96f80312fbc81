#!/bin/sh
# Fails when a function of the floors is longer than 60 lines, as pmccabe counts them (its fifth
# column), and names it.
#   function_length.sh SOURCE_ROOT
set -eu
cd "$1"
long=$(find xml http transfer shell -name '*.cpp' -o -name '*.h' | sort |
  xargs pmccabe 2>/dev/null | awk '$5 > 60 { print $5 " lines: " $6 " " $7 }')
if [ -n "$long" ]; then
  echo "$long"
  exit 1
fi
echo "no function over 60 lines"

#!/bin/sh
# Fails when the shared library exports anything but TavLib_ and TavVirtual_
# functions, or when it exports no TavLib_ function at all.
set -eu
library="$1"
exported=$(nm -D --defined-only "$library" | awk 'NF >= 3 { print $3 }')
if [ -z "$(printf '%s\n' "$exported" | grep '^TavLib_')" ]; then
  echo "no TavLib_ symbol exported by $library"
  exit 1
fi
others=$(printf '%s\n' "$exported" | grep -v -E '^(TavLib_|TavVirtual_)' || true)
if [ -n "$others" ]; then
  echo "unexpected exported symbols in $library:"
  printf '%s\n' "$others"
  exit 1
fi
# Every export is an unmangled C function.
if printf '%s\n' "$exported" | grep -q '^_Z'; then
  echo "mangled symbols exported"
  exit 1
fi
echo "$(printf '%s\n' "$exported" | wc -l) exported functions, all TavLib_/TavVirtual_"

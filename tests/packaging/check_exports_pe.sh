#!/bin/sh
# The export table of tavrin.dll: exactly the TavLib_ and TavVirtual_
# functions that the public headers declare, under their plain names (a
# __cdecl export carries no decoration; a __stdcall one would end in @n),
# and no import of a toolchain runtime DLL (everything of it is linked in).
# Usage: check_exports_pe.sh <objdump> <tavrin.dll> <include directory>
set -eu
objdump="$1"
library="$2"
include="$3"
dump=$("$objdump" -p "$library")
exported=$(printf '%s\n' "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
           sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort)
declared=$(cat "$include"/*.h | tr -s ' \t\n' ' ' |
           grep -o 'TAV_API [^;(]*TAV_CALL[ *]*Tav[A-Za-z0-9_]* *(' |
           sed 's/.*TAV_CALL[ *]*\(Tav[A-Za-z0-9_]*\).*/\1/' | sort -u)
status=0
if [ -z "$declared" ]; then
  echo "no exported function declared in $include"
  exit 1
fi
bad=$(printf '%s\n' "$exported" | grep -v -E '^(TavLib_|TavVirtual_)[A-Za-z0-9_]*$' || true)
if [ -n "$bad" ]; then
  echo "exports that are not plain TavLib_/TavVirtual_ names:"
  printf '%s\n' "$bad"
  status=1
fi
missing=$(printf '%s\n' "$declared" | grep -v -x -F "$exported" || true)
if [ -n "$missing" ]; then
  echo "declared but not exported:"
  printf '%s\n' "$missing"
  status=1
fi
extra=$(printf '%s\n' "$exported" | grep -v -x -F "$declared" || true)
if [ -n "$extra" ]; then
  echo "exported but not declared:"
  printf '%s\n' "$extra"
  status=1
fi
runtime=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' |
          grep -i -E 'libstdc|libgcc|winpthread|libwinpthread' || true)
if [ -n "$runtime" ]; then
  echo "imports toolchain runtime DLLs: $runtime"
  status=1
fi
[ "$status" -eq 0 ] && echo "$(printf '%s\n' "$exported" | wc -l) exports, exactly the declared TavLib_/TavVirtual_ functions"
exit "$status"

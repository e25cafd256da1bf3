#!/bin/sh
# Installs the build into a scratch prefix and runs the installed tavrin
# program from there: it must find its library through its own run path.
set -eu
build_dir="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
program="$prefix/bin/tavrin"
test -x "$program"
env -u LD_LIBRARY_PATH "$program" --help >/dev/null
env -u LD_LIBRARY_PATH "$program" --virtual list | grep -q "Virtual thermal camera"
env -u LD_LIBRARY_PATH "$program" record "$work/r.y4m" --frames 3 --virtual 2>/dev/null
env -u LD_LIBRARY_PATH "$program" info "$work/r.y4m" | grep -q "^frames  *3 "
echo "installed program runs from $prefix/bin"

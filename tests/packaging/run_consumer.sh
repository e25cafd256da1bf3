#!/bin/sh
# Installs the built library into a scratch prefix, then builds and runs a
# small consumer program against it twice: through find_package(tavrin) and
# through pkg-config.
set -eu
build_dir="$1"
consumer_dir="$2"
work="$3"
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
cmake --install "$build_dir" --prefix "$prefix" >/dev/null

cmake -S "$consumer_dir" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/tavrin_consumer"

libdir=$(dirname "$(find "$prefix" -name 'tavrin.pc' | head -n 1)")/..
PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --exists tavrin
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror -o "$work/tavrin_consumer_pc" "$consumer_dir/consumer.c" \
   $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs tavrin) \
   -Wl,-rpath,"$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --variable=libdir tavrin)"
"$work/tavrin_consumer_pc"

#!/bin/sh
# Installs the build into a scratch prefix and imports the tavrin package
# from there, as a user of the installed tree would: no TAVRIN_LIBRARY, from
# a directory outside the sources.
set -eu
python="$1"
build_dir="$2"
work="$3"
package_dir="$4"
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
cd "$work"
env -u TAVRIN_LIBRARY PYTHONPATH="$prefix/$package_dir" PYTHONDONTWRITEBYTECODE=1 "$python" - "$prefix" <<'PY'
import os, sys
import tavrin
prefix = os.path.realpath(sys.argv[1])
assert os.path.realpath(tavrin.__file__).startswith(prefix), tavrin.__file__
assert os.path.realpath(tavrin.library_path).startswith(prefix), tavrin.library_path
assert tavrin.cameras() == []
device = tavrin.virtual.plug_scene(1)
cameras = tavrin.cameras()
assert len(cameras) == 1 and cameras[0].vendor_id == 0x7A56, cameras
print("installed package:", tavrin.__file__, "library:", tavrin.library_path, cameras)
PY

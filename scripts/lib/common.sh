# Helpers shared by the README's commands (scripts/run, scripts/test).

# Debian packages that building the library and its tests needs.
TAVRIN_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config binutils)
TAVRIN_TEST_PACKAGES=(googletest libgtest-dev libgmock-dev libbenchmark-dev)
# Debian packages of the viewers: SDL2 and SDL2_gfx (its 8 x 8 font) to build
# them, libpng for their snapshots; a virtual X display (Xvfb, xauth) to run
# them without a screen, and xdotool to press their keys there in the
# end-to-end tests. tavrin-view draws its text with SDL2_ttf and a DejaVu font.
TAVRIN_VIEWER_PACKAGES=(libsdl2-dev libsdl2-gfx-dev libsdl2-ttf-dev fonts-dejavu-core libpng-dev xvfb xauth xdotool)
# Recording tests: ffprobe (in ffmpeg) reads a recording as the video stream
# it also is. Fuzz targets: clang with its libFuzzer and sanitizer runtimes.
TAVRIN_RECORDING_PACKAGES=(ffmpeg)
TAVRIN_FUZZ_PACKAGES=(clang libclang-rt-dev)
# The command-line program (tools/): options, PNG and TIFF files.
TAVRIN_TOOL_PACKAGES=(libcli11-dev libpng-dev libtiff-dev)
# The Python package (python/) and its tests.
TAVRIN_PYTHON_PACKAGES=(python3 python3-numpy python3-pytest)
# The 32-bit Windows build and its tests under Wine: the MinGW-w64 compilers
# with posix threads, and Wine with its 32-bit half (GoogleTest is built for
# the target from the googletest sources of TAVRIN_TEST_PACKAGES).
TAVRIN_WINDOWS_PACKAGES=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386)

tavrin_say() { printf '\n== %s\n' "$*"; }

tavrin_jobs() {
  local n
  n="$(nproc 2>/dev/null || echo 2)"
  [ "$n" -gt 8 ] && n=8
  echo "$n"
}

# Installs the named Debian packages that are not installed yet.
tavrin_install_packages() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  tavrin_say "installing ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then sudo=(sudo); else
      echo "missing packages (${missing[*]}) and no root rights to install them" >&2
      return 1
    fi
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# wine32 is an i386 package: its architecture must be known to dpkg first.
tavrin_enable_i386() {
  dpkg --print-foreign-architectures | grep -qx i386 && return 0
  tavrin_say "adding the i386 architecture"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" dpkg --add-architecture i386
}

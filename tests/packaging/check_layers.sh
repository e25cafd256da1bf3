#!/usr/bin/env bash
# The library's layers, checked on its sources:
#   - nothing above library/platform/ includes a system header: only the C++
#     standard library's headers (names without ".h") and the compiler's
#     vector intrinsics;
#   - no include points upward. From the bottom: platform (the seam), core
#     (handle record, result codes, locks, telemetry words), control and
#     decode, device, recording.
# Usage: check_layers.sh <library directory>
set -euo pipefail
library="$1"
status=0

allowed_for() {
  case "$1" in
    core) echo "core platform" ;;
    control) echo "core control platform" ;;
    decode) echo "core decode platform" ;;
    device) echo "core control device platform" ;;
    recording) echo "core control decode device recording platform" ;;
  esac
}

for layer in core control decode device recording; do
  allowed="$(allowed_for "$layer")"
  while IFS= read -r -d '' file; do
    while IFS= read -r line; do
      header="$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]+)[>"].*/\1/' <<<"$line")"
      case "$line" in
        *'<'*)
          case "$header" in
            immintrin.h) ;;
            *.h | */*)
              echo "${file#"$library"/}: system header <$header> above the platform seam" >&2
              status=1 ;;
          esac ;;
        *)
          case "$header" in
            tavrin.h | tavrin_virtual.h) ;;
            */*)
              top="${header%%/*}"
              if [[ " $allowed " != *" $top "* ]]; then
                echo "${file#"$library"/}: \"$header\" points upward from $layer/" >&2
                status=1
              fi ;;
            *)
              echo "${file#"$library"/}: \"$header\" without its layer's folder" >&2
              status=1 ;;
          esac ;;
      esac
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include' "$file" || true)
  done < <(find "$library/$layer" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
done

# The seam's own headers name no backend.
while IFS= read -r -d '' file; do
  if grep -nE '#[[:space:]]*include[[:space:]]*"platform/(virtual|v4l2|posix|win32|dshow)/' "$file" >&2; then
    echo "${file#"$library"/}: the seam includes a backend" >&2
    status=1
  fi
done < <(find "$library/platform" -maxdepth 1 -type f -name '*.h' -print0)

[ "$status" -eq 0 ] && echo "layers: every include points down or sideways within its layer"
exit "$status"

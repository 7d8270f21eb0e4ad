#!/usr/bin/env bash
# Makes docs/fruit-separation.png for the README from a JPEG, as a camera
# would give it: the sample scene saved as a JPEG, the batch tool's diffuse
# image and specular layer of that JPEG, and the three side by side. Only
# the project's own programs are used.
set -euo pipefail
cd "$(dirname "$0")/.."

make sample
cmake --build build --target image_strip highlights
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/tools/image_strip --quality 95 "$work/fruit.jpg" images/fruit.bmp
build/app/highlights "$work/fruit.jpg" --output-dir "$work"
mkdir -p docs
build/tools/image_strip docs/fruit-separation.png \
  "$work/fruit.jpg" "$work/fruit_diffuse.png" "$work/fruit_specular.png"
echo "wrote docs/fruit-separation.png"

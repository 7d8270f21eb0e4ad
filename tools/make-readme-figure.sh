#!/usr/bin/env bash
# Makes docs/fruit-separation.png for the README: the sample scene, its
# diffuse image and its specular layer side by side, from the tool's own
# outputs. Installs ImageMagick (for the PNG) if it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! dpkg-query -W -f='${Status}' imagemagick 2>/dev/null | grep -q "install ok installed"; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends imagemagick
fi

make sample
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/app/highlights images/fruit.bmp --output-dir "$work"
mkdir -p docs
convert images/fruit.bmp "$work/fruit_diffuse.bmp" "$work/fruit_specular.bmp" +append \
  -strip docs/fruit-separation.png
echo "wrote docs/fruit-separation.png"

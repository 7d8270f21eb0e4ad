#!/usr/bin/env bash
# Makes docs/mode-comparison.png for the README: both separation methods side
# by side on the rendered pale scene, on a photograph from Debian's
# mate-backgrounds package (LadyBird.jpg) as it is, and on a crop of another
# (TwoWings.jpg, 1600 pixels wide) with the quality tool's known highlights
# added and saved as a JPEG. Rows: the input, the ratio method's diffuse
# image, the gentle method's diffuse image, the gentle method's specular
# layer.
#
# The photograph is taken from MATE_BACKGROUNDS (the root of an unpacked
# package, default: the installed one under /); when it is not there the
# package is downloaded and unpacked into a temporary folder. The photograph
# never enters the repository.
set -euo pipefail
cd "$(dirname "$0")/.."

photo_path=usr/share/backgrounds/mate/nature/LadyBird.jpg
root=${MATE_BACKGROUNDS:-/}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ ! -f "$root/$photo_path" ]; then
  (cd "$work" && apt-get download mate-backgrounds >/dev/null && dpkg-deb -x mate-backgrounds_*.deb unpacked)
  root="$work/unpacked"
fi

make build >/dev/null
mkdir -p docs
mkdir -p "$work/cases"
build/tools/separation_quality --photos "$root/usr/share/backgrounds/mate" --no-scenes \
  --photo TwoWings --save-cases "$work/cases" >/dev/null
build/tools/mode_figure docs/mode-comparison.png --width 400 --scene pale --photo "$root/$photo_path" \
  --crop 0,575,400,300 --photo "$work/cases/TwoWings_jpg.png"
echo "wrote docs/mode-comparison.png"

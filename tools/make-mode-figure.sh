#!/usr/bin/env bash
# Makes docs/mode-comparison.png for the README: both separation methods side
# by side on the rendered pale scene and on a photograph from Debian's
# mate-backgrounds package (LadyBird.jpg). Rows: the input, the ratio
# method's diffuse image, the gentle method's diffuse image, the gentle
# method's specular layer.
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
build/tools/mode_figure docs/mode-comparison.png --width 400 --scene pale --photo "$root/$photo_path"
echo "wrote docs/mode-comparison.png"

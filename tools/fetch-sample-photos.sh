#!/usr/bin/env bash
# Fetches a real photograph for the benchmarks: Debian's mate-backgrounds
# package holds a 5640 x 3172 JPEG photograph. The package is downloaded
# (no installation, no root) and unpacked into DIR (default build/photos,
# outside the tracked files); the photograph's path is printed, ready for
#
#   HIGHLIGHTS_PHOTO=$(tools/fetch-sample-photos.sh) build/bench/separation_bench
set -euo pipefail

dir="${1:-build/photos}"
photo="$dir/x/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg"
if [ ! -f "$photo" ]; then
  mkdir -p "$dir"
  (cd "$dir" && apt-get download mate-backgrounds > /dev/null)
  dpkg-deb -x "$(ls "$dir"/mate-backgrounds_*.deb | head -n 1)" "$dir/x"
fi
echo "$photo"

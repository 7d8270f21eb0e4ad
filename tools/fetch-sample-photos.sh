#!/usr/bin/env bash
# Fetches real photographs for the benchmarks and the quality figures:
# Debian's mate-backgrounds package holds nature photographs and a
# 5640 x 3172 JPEG photograph of a painting. The package is downloaded (no
# installation, no root) and unpacked into DIR (default build/photos,
# outside the tracked files). Prints the large photograph's path (its
# highlights make one cluster), ready for
#
#   HIGHLIGHTS_PHOTO=$(tools/fetch-sample-photos.sh) build/bench/separation_bench
#
# with --colours the path of a 2560 x 1600 photograph whose highlights make
# three clusters (the benchmarks scale it up), for HIGHLIGHTS_COLOURS_PHOTO;
# or, with --set, the package's backgrounds folder (nature/, abstract/).
set -euo pipefail

what=photo
case "${1:-}" in
  --set) what=set; shift ;;
  --colours) what=colours; shift ;;
esac
dir="${1:-build/photos}"
backgrounds="$dir/x/usr/share/backgrounds/mate"
photo="$backgrounds/abstract/Elephants_5640x3172.jpg"
if [ ! -f "$photo" ]; then
  mkdir -p "$dir"
  (cd "$dir" && apt-get download mate-backgrounds > /dev/null 2>&1)
  dpkg-deb -x "$(ls "$dir"/mate-backgrounds_*.deb | head -n 1)" "$dir/x"
fi
case "$what" in
  set) echo "$backgrounds" ;;
  colours) echo "$backgrounds/nature/YellowFlower.jpg" ;;
  *) echo "$photo" ;;
esac

#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds the example against
# the installed package alone, through find_package and through pkg-config
# (with the rpath the README gives, so that it starts from this prefix with
# nothing set in the environment); both builds must write the batch tool's
# bytes for a rendered picture.
#
#   tools/check-installed-package.sh BUILD_DIR
set -euo pipefail

build=$(realpath "${1:?usage: $0 BUILD_DIR}")
source=$(realpath "$(dirname "$0")/..")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(find "$work/prefix" -name 'libhighlights.so' -printf '%h\n' | head -n 1)

cmake -S "$source/examples" -B "$work/cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null

export PKG_CONFIG_PATH="$libdir/pkgconfig"
pkg-config --exists highlights
# shellcheck disable=SC2046
g++ -o "$work/pkg-config-example" "$source/examples/separate_picture.cpp" \
  $(pkg-config --cflags --libs highlights) -Wl,-rpath,"$(pkg-config --variable=libdir highlights)"
unset PKG_CONFIG_PATH

"$build/tools/render_fruit" --size 160x120 "$work/fruit.bmp"
"$build/app/highlights" -q "$work/fruit.bmp" --diffuse "$work/tool_d.bmp" --specular "$work/tool_s.bmp"
env -u LD_LIBRARY_PATH "$work/cmake/separate_picture" "$work/fruit.bmp" "$work/cmake_d.bmp" "$work/cmake_s.bmp"
env -u LD_LIBRARY_PATH "$work/pkg-config-example" "$work/fruit.bmp" "$work/pc_d.bmp" "$work/pc_s.bmp" >/dev/null
# Both programs find the library in the prefix itself, not elsewhere.
for program in "$work/cmake/separate_picture" "$work/pkg-config-example"; do
  env -u LD_LIBRARY_PATH ldd "$program" | grep -q "libhighlights.so.* => $work/prefix/"
done
for build_kind in cmake pc; do
  cmp "$work/tool_d.bmp" "$work/${build_kind}_d.bmp"
  cmp "$work/tool_s.bmp" "$work/${build_kind}_s.bmp"
done
echo "installed package: example built with find_package and pkg-config, outputs match the tool"

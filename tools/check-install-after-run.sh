#!/usr/bin/env bash
# The README's install line on a fresh clone after `make run`, which builds
# only the tool: `make install` builds the rest of what it installs. The
# clone is of the committed tree (HEAD) of the checkout given.
#
#   tools/check-install-after-run.sh [SOURCE_DIR] [JOBS]
set -euo pipefail

source=$(realpath "${1:-$(dirname "$0")/..}")
jobs=${2:-2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

git clone --quiet "$source" "$work/clone"
make -C "$work/clone" run JOBS="$jobs" </dev/null >"$work/run.log" 2>&1 ||
  { cat "$work/run.log"; exit 1; }
make -C "$work/clone" install JOBS="$jobs" PREFIX="$work/prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }

prefix=$work/prefix
[ "$(ls "$prefix/bin")" = highlights ] || { echo "bin/ holds: $(ls "$prefix/bin")"; exit 1; }
ls "$prefix"/lib*/libhighlights.so* "$prefix/include/highlights/highlights.h" >/dev/null
"$prefix/bin/highlights" --version | grep -q '^highlights '

make -C "$work/clone" install-demo JOBS="$jobs" PREFIX="$work/prefix" >"$work/demo.log" 2>&1 ||
  { cat "$work/demo.log"; exit 1; }
[ -x "$prefix/bin/separate-highlights" ]
echo "make install after make run on a fresh clone: the tool and the library; the demo on request"

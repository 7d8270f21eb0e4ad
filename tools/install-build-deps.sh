#!/usr/bin/env bash
# Installs the Debian packages the build needs, if any are missing. Silent
# when everything is already there.
set -euo pipefail

packages=(
  # compilers, build and test tools
  g++ make cmake libgtest-dev libbenchmark-dev clang libclang-rt-14-dev
  # threads
  libtbb-dev
  # image formats
  libjpeg62-turbo-dev libspng-dev libtiff-dev libwebp-dev libexif-dev zlib1g-dev
  liblcms2-dev libheif-dev libjxl-dev
  # the Python module and the cluster batches
  python3-dev python3-pybind11 pybind11-dev python3-numpy python3-pytest
  python3-setuptools python3-wheel python3-venv python3-distributed
)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q >/dev/null
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null

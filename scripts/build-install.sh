#!/usr/bin/env bash
# Installs the dependencies, builds the library in Release and installs it with its CMake
# package (find_package(vesmer) + vesmer::vesmer).
#   scripts/build-install.sh [prefix]        (default /usr/local)
set -euo pipefail
cd "$(dirname "$0")/.."
prefix="${1:-/usr/local}"

bash scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESMER_BUILD_TESTS=OFF \
  -DVESMER_BUILD_BENCHMARKS=OFF -DCMAKE_INSTALL_PREFIX="$prefix"
cmake --build build-release --parallel
cmake --install build-release

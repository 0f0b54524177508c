#!/usr/bin/env bash
# Installs the dependencies, builds the library in Release, installs it with its CMake package
# (find_package(vesmer): vesmer::vesmer and vesmer::datacache), then builds the quickstart
# program against the installed package and runs it.
#   scripts/build-install.sh [prefix]        (default /usr/local)
# CMAKE_BUILD_PARALLEL_LEVEL limits the number of compile jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix="${1:-/usr/local}"

bash scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESMER_BUILD_TESTS=OFF \
  -DVESMER_BUILD_BENCHMARKS=OFF -DCMAKE_INSTALL_PREFIX="$prefix"
cmake --build build-release
cmake --install build-release

# The library at work: a strategy's order through a trading node and back, and a data cache.
cmake -S examples/quickstart -B build-release/quickstart -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix"
cmake --build build-release/quickstart
build-release/quickstart/quickstart

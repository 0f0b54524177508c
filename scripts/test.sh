#!/usr/bin/env bash
# The whole test suite, from a clean checkout: installs what is missing, starts the test
# services, builds with AddressSanitizer + UndefinedBehaviorSanitizer and runs every test.
#   scripts/test.sh [extra ctest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

export VESMER_SERVICES_DIR="${VESMER_SERVICES_DIR:-/tmp/vesmer-services-test}"
trap 'bash scripts/services.sh stop' EXIT
bash scripts/services.sh start
# shellcheck disable=SC1091
source "$VESMER_SERVICES_DIR/env.sh"
export VESMER_TOOLS_DIR="${VESMER_TOOLS_DIR:-$PWD/.tools}"

build="${VESMER_BUILD_DIR:-build-test}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESMER_SANITIZE=ON \
  -DVESMER_BUILD_BENCHMARKS=ON
cmake --build "$build" --parallel

# Benchmarks are compiled above so they stay buildable; only the tests run here.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 600 "$@"

# The installed package: an application finds it with find_package(vesmer) and links it.
prefix=$(mktemp -d)
cmake --install "$build" --prefix "$prefix" >/dev/null
sanitize="-fsanitize=address,undefined"
cmake -S examples/consumer -B "$build/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize" >/dev/null
cmake --build "$build/consumer" >/dev/null
"$build/consumer/consumer" >/dev/null
cmake -S examples/quickstart -B "$build/quickstart" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize" >/dev/null
cmake --build "$build/quickstart" >/dev/null
"$build/quickstart/quickstart" >"$build/quickstart/run.log" 2>&1 ||
  { cat "$build/quickstart/run.log"; exit 1; }
rm -rf "$prefix"
echo "installed package: find_package(vesmer) links, the consumer and the quickstart run"

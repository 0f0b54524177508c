#!/usr/bin/env bash
# The whole test suite, from a clean checkout (what CI runs): installs the test set of packages
# (scripts/install-deps.sh test), starts the test services, builds everything with
# AddressSanitizer + UndefinedBehaviorSanitizer (the examples and the benchmarks too, so they keep
# compiling) and runs every test. Then it installs the library into a temporary prefix and builds
# examples/consumer and examples/quickstart against the installed package and runs them; the
# quickstart's data side runs on the test services (its own tables in the warehouse stand-in's
# database, its own Redis database), after the tests are done with them.
#   scripts/test.sh [extra ctest arguments]
# CMAKE_BUILD_PARALLEL_LEVEL limits the compile jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test

export VESMER_SERVICES_DIR="${VESMER_SERVICES_DIR:-/tmp/vesmer-services-test}"
# Stopped whatever happens; a failed stop is reported but the exit status stays the run's.
stop_test_services() {
  local status=$?
  if ! bash scripts/services.sh stop; then
    echo "test: the test services in $VESMER_SERVICES_DIR did not stop cleanly (above)" >&2
  fi
  exit "$status"
}
trap stop_test_services EXIT
bash scripts/services.sh start
# shellcheck disable=SC1091
source "$VESMER_SERVICES_DIR/env.sh"
# The same default as scripts/install-deps.sh and tests/support/tools_dir.hpp.
export VESMER_TOOLS_DIR="${VESMER_TOOLS_DIR:-${XDG_CACHE_HOME:-${HOME:-/var/tmp}/.cache}/vesmer/tools}"

build="${VESMER_BUILD_DIR:-build-test}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESMER_SANITIZE=ON \
  -DVESMER_BUILD_BENCHMARKS=ON -DVESMER_BUILD_EXAMPLES=ON
cmake --build "$build"

# Benchmarks are compiled above so they stay buildable; only the tests run here.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 600 "$@"

# The installed package: an application finds it with find_package(vesmer) and links it.
prefix=$(mktemp -d)
cmake --install "$build" --prefix "$prefix" >/dev/null
sanitize="-fsanitize=address,undefined"
for example in consumer quickstart; do
  cmake -S "examples/$example" -B "$build/installed-$example" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$sanitize" \
    -DCMAKE_EXE_LINKER_FLAGS="$sanitize" >/dev/null
  cmake --build "$build/installed-$example" >/dev/null
done
"$build/installed-consumer/consumer" >/dev/null

# Both sides of the quickstart; its standard output names the file that holds the library's log
# records (and any sanitizer report), shown too when the run fails.
run="$build/installed-quickstart/run.log"
if ! "$build/installed-quickstart/quickstart" >"$run" 2>&1; then
  cat "$run"
  log=$(sed -n "s/^  the library's log records go to //p" "$run")
  if [ -f "$log" ]; then echo "---- $log"; cat "$log"; fi
  exit 1
fi
log=$(sed -n "s/^  the library's log records go to //p" "$run")
if [ -f "$log" ]; then rm -f "$log"; fi
rm -rf "$prefix"
echo "installed package: find_package(vesmer) links, the consumer and both sides of the quickstart run"

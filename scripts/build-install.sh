#!/usr/bin/env bash
# The first command: installs what building needs, builds the library in Release, installs it
# with its CMake package (find_package(vesmer): vesmer::vesmer and vesmer::datacache), then shows
# both sides of the library at work: it installs and starts a MariaDB and a Redis server for the
# demo, builds examples/quickstart against the installed package, runs it, and stops the servers.
#
#   scripts/build-install.sh [--no-demo] [prefix]      (default prefix /usr/local)
#
# A relative prefix is taken from the folder the command is run in; the absolute path installed
# to is printed. --no-demo, or VESMER_NO_DEMO=1: build and install only, with only the build
# packages (the quickstart is then not built: README.md says how to build and run it by hand).
# The demo's servers keep their data in $VESMER_DEMO_DIR (default /tmp/vesmer-demo) and listen on
# 127.0.0.1 at $VESMER_DEMO_MYSQL_PORT (58306) and $VESMER_DEMO_REDIS_PORT (58379), apart from
# the test services' defaults. CMAKE_BUILD_PARALLEL_LEVEL limits the compile jobs.
# The exit status is that of the first step that failed, else the quickstart's.
set -euo pipefail

demo=1
[ "${VESMER_NO_DEMO:-0}" = 1 ] && demo=0
prefix=/usr/local
for arg in "$@"; do
  case "$arg" in
    --no-demo) demo=0 ;;
    -* | "") echo "usage: $0 [--no-demo] [prefix]" >&2; exit 2 ;;
    *) prefix=$arg ;;
  esac
done
# Before the checkout becomes the working folder.
prefix=$(realpath -m -- "$prefix")
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh build
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESMER_BUILD_TESTS=OFF \
  -DVESMER_BUILD_BENCHMARKS=OFF -DVESMER_BUILD_EXAMPLES=OFF -DCMAKE_INSTALL_PREFIX="$prefix"
cmake --build build-release
cmake --install build-release
echo "vesmer installed under $prefix"
if ((!demo)); then
  echo "the quickstart was not built (--no-demo); README.md (The first command) says how to build and run it"
  exit 0
fi

# The library at work: the quickstart, built against the installed package.
bash scripts/install-deps.sh demo
cmake -S examples/quickstart -B build-release/quickstart -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix"
cmake --build build-release/quickstart

# Its data side's servers, on ports and in a folder of their own, stopped whatever happens; the
# folder alone tells `stop` what to stop. A failed stop is reported but leaves the exit status to
# the quickstart (or to the step that failed before it).
export VESMER_SERVICES_DIR="${VESMER_DEMO_DIR:-/tmp/vesmer-demo}"
stop_demo_servers() {
  local status=$?
  if ! bash scripts/services.sh stop; then
    echo "build-install: the demo's servers in $VESMER_SERVICES_DIR did not stop cleanly (above)" >&2
  fi
  exit "$status"
}
trap stop_demo_servers EXIT
VESMER_MYSQL_PORT="${VESMER_DEMO_MYSQL_PORT:-58306}" \
  VESMER_REDIS_PORT="${VESMER_DEMO_REDIS_PORT:-58379}" \
  bash scripts/services.sh start mariadb redis >/dev/null
(
  # shellcheck disable=SC1091
  source "$VESMER_SERVICES_DIR/env.sh"
  build-release/quickstart/quickstart
)

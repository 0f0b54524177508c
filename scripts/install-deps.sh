#!/usr/bin/env bash
# Installs the Debian packages (and, for the tests, one npm package) that vesmer needs, by use:
#
#   scripts/install-deps.sh build   what building and installing the library needs
#   scripts/install-deps.sh demo    the servers of the quickstart's data side (MariaDB, Redis)
#   scripts/install-deps.sh test    the whole test suite and the benchmarks: the build and demo
#                                   sets, PostgreSQL, OpenSSH, GoogleTest, Google Benchmark,
#                                   cpp-httplib, ccache, gdb, and DuckDB from npm
#   scripts/install-deps.sh fuzz    clang 16 and its sanitizer runtimes, for the libFuzzer build
#                                   of fuzz/ (the test build replays the seed corpora with GCC)
#
# Several sets may be named at once; no name means build, demo and test. Packages already present
# are skipped, so a warm machine pays almost nothing. Server packages are installed without
# starting their system-wide daemons: scripts/services.sh runs its own.
#
# DuckDB (the independent Parquet reader of the interop tests and benchmarks) goes into
# $VESMER_TOOLS_DIR, by default ${XDG_CACHE_HOME:-~/.cache}/vesmer/tools, outside the checkout.
set -euo pipefail
cd "$(dirname "$0")/.."

build_packages=(
  build-essential cmake ninja-build pkg-config tzdata
  libzmq3-dev cppzmq-dev libprotobuf-dev protobuf-compiler libsqlite3-dev libpq-dev libmariadb-dev
  libhiredis-dev libcurl4-openssl-dev libssh-dev nlohmann-json3-dev libhowardhinnant-date-dev
  libspdlog-dev libfmt-dev libsnappy-dev libzstd-dev zlib1g-dev liblz4-dev libbrotli-dev
)
demo_packages=(mariadb-server redis-server)
test_packages=(
  postgresql-15 openssh-server openssh-client
  libgtest-dev libgmock-dev libcpp-httplib-dev libbenchmark-dev
  ccache gdb
)
fuzz_packages=(clang-16 libclang-rt-16-dev)

sets=("$@")
((${#sets[@]})) || sets=(build demo test)
packages=()
want_duckdb=0
for set in "${sets[@]}"; do
  case "$set" in
    build) packages+=("${build_packages[@]}") ;;
    demo) packages+=("${build_packages[@]}" "${demo_packages[@]}") ;;
    test)
      packages+=("${build_packages[@]}" "${demo_packages[@]}" "${test_packages[@]}")
      want_duckdb=1
      # DuckDB runs under Node.js; a machine may already carry its own build.
      command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
      ;;
    fuzz) packages+=("${build_packages[@]}" "${fuzz_packages[@]}") ;;
    *) echo "usage: $0 [build] [demo] [test] [fuzz]" >&2; exit 2 ;;
  esac
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d && chmod +x /usr/sbin/policy-rc.d
    trap 'rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if ((want_duckdb)); then
  # The same default as tests/support/tools_dir.hpp and scripts/test.sh.
  tools_dir="${VESMER_TOOLS_DIR:-${XDG_CACHE_HOME:-${HOME:-/var/tmp}/.cache}/vesmer/tools}"
  if [ ! -d "$tools_dir/node_modules/@duckdb/node-api" ]; then
    mkdir -p "$tools_dir"
    (cd "$tools_dir" && { [ -f package.json ] || echo '{"private":true}' >package.json; } &&
     npm install --no-audit --no-fund --silent @duckdb/node-api)
  fi
fi
echo "dependencies ready: ${sets[*]}"

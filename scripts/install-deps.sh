#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking vesmer needs, plus the
# npm package DuckDB that the Parquet interop tests and benchmarks use as an independent reader.
# Idempotent: packages already present are skipped, so a warm machine pays almost nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache clang libclang-rt-14-dev
  # libraries the library links
  libzmq3-dev cppzmq-dev libprotobuf-dev protobuf-compiler libsqlite3-dev libpq-dev libmariadb-dev
  libhiredis-dev libcurl4-openssl-dev libssh-dev nlohmann-json3-dev libhowardhinnant-date-dev
  libspdlog-dev libfmt-dev libsnappy-dev libzstd-dev zlib1g-dev liblz4-dev libbrotli-dev tzdata
  # tests and benchmarks
  libgtest-dev libgmock-dev libcpp-httplib-dev libbenchmark-dev
  # test services
  postgresql-15 mariadb-server redis-server openssh-server openssh-client iproute2
)
# DuckDB (the interop reference) runs under Node.js; a machine may already carry its own build.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  # Server packages must not start their system-wide daemons: the test services run their own.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d && chmod +x /usr/sbin/policy-rc.d
    trap 'rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# DuckDB for the Parquet interop tests, kept out of the source tree's own files.
tools_dir="${VESMER_TOOLS_DIR:-$PWD/.tools}"
if [ ! -d "$tools_dir/node_modules/@duckdb/node-api" ]; then
  mkdir -p "$tools_dir"
  (cd "$tools_dir" && { [ -f package.json ] || echo '{"private":true}' >package.json; } &&
   npm install --no-audit --no-fund --silent @duckdb/node-api)
fi
echo "dependencies ready"

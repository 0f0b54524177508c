#!/usr/bin/env bash
# scripts/build-install.sh in a copy of the checkout whose tools are stand-ins that record what
# they are asked (cmake, scripts/install-deps.sh, scripts/services.sh, the quickstart): a relative
# prefix is the caller's, and printed as an absolute path; the command's exit status is the
# quickstart's whether or not stopping the demo's servers succeeds, and the stop is given the
# servers' folder.
#   build_install_test.sh <source dir>
set -euo pipefail
source_dir=$1

fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d /tmp/vesmer-build-install-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
checkout="$work/checkout"
mkdir -p "$checkout/scripts" "$work/bin" "$work/caller"
cp "$source_dir/scripts/build-install.sh" "$checkout/scripts/"
log="$work/calls.log"

cat >"$checkout/scripts/install-deps.sh" <<'STUB'
echo "install-deps $*" >>"$STUB_LOG"
STUB
cat >"$checkout/scripts/services.sh" <<'STUB'
echo "services $1 dir=${VESMER_SERVICES_DIR:-}" >>"$STUB_LOG"
case "$1" in
  start) mkdir -p "$VESMER_SERVICES_DIR" && : >"$VESMER_SERVICES_DIR/env.sh" ;;
  stop) echo "stand-in stop fails with $STUB_STOP_STATUS" >&2; exit "$STUB_STOP_STATUS" ;;
esac
STUB
# cmake: records its arguments; building the quickstart makes a program that exits with
# $STUB_QUICKSTART_STATUS.
cat >"$work/bin/cmake" <<'STUB'
#!/bin/sh
echo "cmake $*" >>"$STUB_LOG"
if [ "$1" = --build ] && [ "$2" = build-release/quickstart ]; then
  mkdir -p build-release/quickstart
  printf '#!/bin/sh\necho "quickstart ran"\nexit "$STUB_QUICKSTART_STATUS"\n' >build-release/quickstart/quickstart
  chmod +x build-release/quickstart/quickstart
fi
STUB
chmod +x "$work/bin/cmake"

# run <quickstart status> <stop status> <arguments...>: build-install.sh from $work/caller; sets
# `status` and `out`.
run() {
  : >"$log"
  rm -rf "$checkout/build-release"
  status=0
  out=$(cd "$work/caller" && PATH="$work/bin:$PATH" STUB_LOG="$log" STUB_QUICKSTART_STATUS=$1 \
    STUB_STOP_STATUS=$2 VESMER_DEMO_DIR="$work/demo" bash "$checkout/scripts/build-install.sh" \
    "${@:3}" 2>&1) || status=$?
}

# A relative prefix, without the demo.
run 0 0 --no-demo rel/prefix
[ "$status" = 0 ] || fail "--no-demo exited with $status: $out"
grep -qx -- "cmake .*-DCMAKE_INSTALL_PREFIX=$work/caller/rel/prefix" "$log" ||
  fail "install prefix not taken from the caller's folder: $(cat "$log")"
grep -qx "vesmer installed under $work/caller/rel/prefix" <<<"$out" ||
  fail "absolute prefix not printed: $out"
! grep -q "quickstart" "$log" || fail "--no-demo built the quickstart: $(cat "$log")"

# With the demo: the quickstart's status, whatever the stop's.
cases=(  # quickstart status, stop status, expected exit status
  "0 0 0"
  "0 1 0"
  "3 0 3"
  "3 1 3"
)
for c in "${cases[@]}"; do
  read -r quickstart stop expected <<<"$c"
  run "$quickstart" "$stop" ../caller/rel
  [ "$status" = "$expected" ] ||
    fail "quickstart $quickstart, stop $stop: exited with $status, not $expected: $out"
  grep -q "quickstart ran" <<<"$out" || fail "the quickstart did not run: $out"
  grep -qx -- "cmake .*-DCMAKE_PREFIX_PATH=$work/caller/rel" "$log" ||
    fail "quickstart not built against the absolute prefix: $(cat "$log")"
  grep -qx "services stop dir=$work/demo" "$log" || fail "servers not stopped: $(cat "$log")"
done
echo "build-install.sh: prefix from the caller's folder, exit status the quickstart's"

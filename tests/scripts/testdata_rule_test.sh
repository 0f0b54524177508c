#!/usr/bin/env bash
# The rule for the reference files (tests/support/testdata.hpp), through the Parquet fuzz replay,
# which reads them when it runs: the environment variable VESMER_TESTDATA_DIR, else the configured
# folder; without the folder a skip (exit status 77) naming the folder and the variable, or a
# failure when the variable names it or CI is set.
#   testdata_rule_test.sh <parquet_replay program> <a folder holding parquet/>
set -euo pipefail
replay=$1
present=$2

fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d /tmp/vesmer-testdata-rule-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
missing="$work/missing"
message="reference files not found: no folder $missing (shared/testdata beside the checkout, or the folder the environment variable VESMER_TESTDATA_DIR names)"

cases=(  # VESMER_TESTDATA_DIR (- unset) | CI (- unset) | configured folder | exit status | output
  "-|-|$missing|77|$message"
  "-|true|$missing|1|$message; required in CI (CI is set)"
  "$missing|-|$present|1|$message; required because VESMER_TESTDATA_DIR names it"
  "$present|-|$missing|0|replay $present/parquet/"
  "-|true|$present|0|replay $present/parquet/"
)
for c in "${cases[@]}"; do
  IFS='|' read -r named ci configured expected text <<<"$c"
  environment=(-u VESMER_TESTDATA_DIR -u CI)
  [ "$named" = - ] || environment+=(VESMER_TESTDATA_DIR="$named")
  [ "$ci" = - ] || environment+=(CI="$ci")
  status=0
  out=$(env "${environment[@]}" "$replay" --testdata "$configured" parquet 2>&1) || status=$?
  [ "$status" = "$expected" ] || fail "$c: exited with $status: $out"
  grep -qF -- "$text" <<<"$out" || fail "$c: no '$text' in: $out"
done
echo "reference files: found when the replay runs; skipped, or failed where required, without them"

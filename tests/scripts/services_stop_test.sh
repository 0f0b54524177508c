#!/usr/bin/env bash
# scripts/services.sh stop, given only the services folder (as the README's hand commands and the
# exit of scripts/build-install.sh give it), stops the servers that folder's `start` started on
# ports of their own, returns only once their processes have ended, and removes the folder; a
# server that does not stop in time is killed, and stop says so.
#   services_stop_test.sh <source dir>
# Runs as root with MariaDB and Redis installed (scripts/install-deps.sh demo); without them it is
# skipped (exit 77), except in CI (CI set), where it fails. Its servers listen on free ports from
# 58400-58499 and keep their data in a temporary folder, apart from the test services.
set -euo pipefail
services="$1/scripts/services.sh"

fail() { echo "FAIL: $*" >&2; exit 1; }
unavailable() {
  if [ -n "${CI:-}" ]; then fail "$*"; fi
  echo "skipped: $*"
  exit 77
}
[ "$(id -u)" = 0 ] || unavailable "scripts/services.sh starts servers as root only"
for program in mariadbd mariadb-install-db redis-server redis-cli; do
  command -v "$program" >/dev/null || unavailable "$program missing (scripts/install-deps.sh demo)"
done

work=$(mktemp -d /tmp/vesmer-stop-test.XXXXXX)
chmod 755 "$work"  # the servers run as their own users
svc="$work/services"
started=()  # "<pid> <start time>" of every server this test saw start
# Process state and start time (fields 3 and 22 of /proc/<pid>/stat), empty when there is none.
state_of() {
  local stat fields
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  read -r -a fields <<<"${stat##*) }"
  echo "${fields[0]} ${fields[19]}"
}
# Whether a server seen at start ("<pid> <start time>") still runs: a process not yet reaped by
# its parent has ended.
runs() {
  local state
  read -r -a state <<<"$(state_of "${1% *}")"
  [ "${#state[@]}" = 2 ] && [ "${state[1]}" = "${1#* }" ] && [[ "${state[0]}" != [ZX] ]]
}
cleanup() {
  local server
  for server in "${started[@]}"; do
    if runs "$server"; then kill -s KILL "${server% *}"; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

taken=()
free_port() {
  local port
  for port in $(seq 58400 58499); do
    [[ " ${taken[*]} " == *" $port "* ]] && continue
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  fail "no free port in 58400-58499"
}

# start <services...>: starts them in $svc on free ports; adds each server's process to `started`.
start() {
  local mysql_port redis_port pidfile pid
  mysql_port=$(free_port) && taken+=("$mysql_port")
  redis_port=$(free_port) && taken+=("$redis_port")
  VESMER_SERVICES_DIR="$svc" VESMER_MYSQL_PORT="$mysql_port" VESMER_REDIS_PORT="$redis_port" \
    bash "$services" start "$@" >"$work/start.log" 2>&1 || { cat "$work/start.log"; fail "start $*"; }
  for pidfile in "$svc/mariadb/mysqld.pid" "$svc/redis/redis.pid"; do
    [ -s "$pidfile" ] || continue
    pid=$(head -n 1 "$pidfile")
    started+=("$pid $(state_of "$pid" | cut -d' ' -f2)")
  done
}

# stop <extra environment...>: `services.sh stop` with only the folder (and what is given); checks
# it succeeded, the folder is gone and every server it started has ended.
stop() {
  local server status=0
  env -i PATH="$PATH" VESMER_SERVICES_DIR="$svc" "$@" bash "$services" stop >"$work/stop.log" 2>&1 ||
    status=$?
  cat "$work/stop.log"
  [ "$status" = 0 ] || fail "stop exited with $status"
  [ ! -e "$svc" ] || fail "stop left $svc: $(find "$svc" | head -n 20 | tr '\n' ' ')"
  for server in "${started[@]}"; do
    ! runs "$server" || fail "server pid ${server% *} still runs after stop"
  done
}

# Both demo servers, stopped as the README's hand command stops them.
start mariadb redis
((${#started[@]} == 2)) || fail "expected two servers, saw: ${started[*]}"
stop

# A server that does not react to being asked (stopped with SIGSTOP) is killed after the bound.
started=()
start redis
kill -s STOP "${started[0]% *}"
stop VESMER_SERVICES_STOP_TIMEOUT=1
grep -q "redis (pid ${started[0]% *}, port [0-9]*) still running 1 s after it was asked to stop; killing it" \
  "$work/stop.log" || fail "stop did not say it killed redis"
echo "services.sh stop: servers ended, folder removed"

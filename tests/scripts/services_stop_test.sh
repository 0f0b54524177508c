#!/usr/bin/env bash
# scripts/services.sh stop, given only the services folder (as the README's hand commands and the
# exit of scripts/build-install.sh give it), stops the servers that folder's `start` started on
# ports of their own, returns only once their processes have ended, and removes the folder; a
# server that does not stop in time is killed, and stop says so. The folder is the script's own:
# start and stop refuse one that holds anything else and leave it as it is. Stop also stops a
# server whose start was interrupted before it was recorded, reads every line of the records it
# can and names those it cannot, and keeps the folder while one of those may name a live server.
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
started=()  # "<pid> <start time>" of the servers of the case at hand
seen=()     # ... and of every process this test started, ended at exit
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
  for server in "${seen[@]}"; do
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

# note_servers <folder>: adds the servers whose pid files are in <folder> to `started` and `seen`.
note_servers() {
  local pidfile pid server
  for pidfile in "$1/mariadb/mysqld.pid" "$1/redis/redis.pid"; do
    [ -s "$pidfile" ] || continue
    pid=$(head -n 1 "$pidfile")
    server="$pid $(state_of "$pid" | cut -d' ' -f2)"
    started+=("$server") seen+=("$server")
  done
}

# start <services...>: starts them in $svc on free ports; adds each server's process to `started`.
start() {
  local mysql_port redis_port
  mysql_port=$(free_port) && taken+=("$mysql_port")
  redis_port=$(free_port) && taken+=("$redis_port")
  VESMER_SERVICES_DIR="$svc" VESMER_MYSQL_PORT="$mysql_port" VESMER_REDIS_PORT="$redis_port" \
    bash "$services" start "$@" >"$work/start.log" 2>&1 || { cat "$work/start.log"; fail "start $*"; }
  note_servers "$svc"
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

# A folder of the user's (named relative to the working folder, as a user may) is refused by stop
# and by start, which stops first, with a message that names it; nothing in it is removed. Stop
# takes a folder that does not exist, or an empty one, as one with nothing to stop, and leaves it;
# start takes an empty one over, and then it is the script's to remove.
mkdir -p "$work/data/project" "$work/empty"
echo keep >"$work/data/project/notes.txt"
for command in stop "start redis"; do
  status=0
  # shellcheck disable=SC2086  # the command's words
  (cd "$work" && VESMER_SERVICES_DIR=data VESMER_REDIS_PORT="$(free_port)" bash "$services" $command) \
    >"$work/out.log" 2>&1 || status=$?
  note_servers "$work/data"
  [ "$status" != 0 ] || fail "$command took $work/data, which holds project/notes.txt"
  grep -qF "$work/data " "$work/out.log" || fail "$command did not name $work/data: $(<"$work/out.log")"
  [ "$(cat "$work/data/project/notes.txt" 2>/dev/null)" = keep ] ||
    fail "$command removed project/notes.txt"
done
for folder in "$work/missing" "$work/empty"; do
  VESMER_SERVICES_DIR="$folder" bash "$services" stop || fail "stop of $folder failed"
done
[ ! -e "$work/missing" ] || fail "stop made $work/missing"
[ -d "$work/empty" ] || fail "stop removed $work/empty, which held nothing of the script's"
svc="$work/empty"
start redis
stop
svc="$work/services"

# Both demo servers, stopped as the README's hand command stops them.
started=()
start mariadb redis
((${#started[@]} == 2)) || fail "expected two servers, saw: ${started[*]}"
stop

# A server that does not react to being asked (stopped with SIGSTOP) is killed after the bound,
# which is one of time: here each round of polling takes a second (as on a loaded machine), so
# the second round is past the bound.
started=()
start redis
kill -s STOP "${started[0]% *}"
mkdir -p "$work/slow"
printf '#!/bin/sh\necho "test: a round of polling" >&2\nexec %q 1\n' "$(command -v sleep)" \
  >"$work/slow/sleep"
chmod +x "$work/slow/sleep"
stop VESMER_SERVICES_STOP_TIMEOUT=1 PATH="$work/slow:$PATH"
grep -q "redis (pid ${started[0]% *}, port [0-9]*) still running 1 s after it was asked to stop; killing it" \
  "$work/stop.log" || fail "stop did not say it killed redis"
rounds=$(sed '/killing it/q' "$work/stop.log" | grep -c "a round of polling" || true)
((rounds <= 2)) || fail "stop killed redis only after $rounds rounds of a second each, bound 1 s"

# A start interrupted after a server wrote its pid file but before the server was recorded: stop
# finds the server by its pid file. A pid file naming a process that is not this folder's server
# (its pid reused, here by a stand-in named like a MariaDB server of another folder) is passed over.
started=()
start mariadb redis
sed -i '/^redis /d' "$svc/servers"
bash -c "exec -a 'mariadbd --user=mysql --datadir=$work/elsewhere/mariadb/db' sleep 600" &
other="$! $(state_of "$!" | cut -d' ' -f2)"
disown  # ended at exit without a word from the shell
seen+=("$other")
echo "${other% *}" >"$svc/mariadb/mysqld.pid"
stop
runs "$other" || fail "stop ended pid ${other% *}, named by a pid file but no server of the folder"

# Records stop reads whole, without a pid file to fall back on: a blank line is passed over, the
# last line counts without its newline, and a line it cannot read is named; the folder is removed
# unless such a line names a process that still runs.
no_pid=$(($(cat /proc/sys/kernel/pid_max) + 1))  # no process can have it
cases=(  # what | records ({record}: the server's own line; {pid}, {port}: its) | unread line | kept
  "a blank line|\n{record}\n|0|no"
  "no newline at the end|{record}|0|no"
  "a line cut short after its pid, for no process|{record}\nredis $no_pid\n|2|no"
  "a line without its start time, for the server|redis {pid} {port}\n|1|yes"
)
for case in "${cases[@]}"; do
  IFS='|' read -r what records unread kept <<<"$case"
  started=()
  start redis
  record=$(cat "$svc/servers")
  read -r _ pid _ port <<<"$record"
  records=${records//\{record\}/$record} && records=${records//\{pid\}/$pid}
  printf '%b' "${records//\{port\}/$port}" >"$svc/servers"
  rm "$svc/redis/redis.pid"
  status=0
  env -i PATH="$PATH" VESMER_SERVICES_DIR="$svc" VESMER_SERVICES_STOP_TIMEOUT=1 \
    bash "$services" stop >"$work/stop.log" 2>&1 || status=$?
  cat "$work/stop.log"
  if [ "$kept" = yes ]; then
    [ "$status" != 0 ] || fail "$what: stop succeeded"
    [ -e "$svc" ] || fail "$what: stop removed $svc"
    runs "${started[0]}" || fail "$what: stop ended a server it could not tell from its records"
  else
    [ "$status" = 0 ] || fail "$what: stop exited with $status"
  fi
  ! grep -q "unbound variable" "$work/stop.log" || fail "$what: stop misread the records"
  if ((unread)); then
    grep -q "line $unread of $svc/servers is not" "$work/stop.log" ||
      fail "$what: line $unread not named"
  fi
  if [ "$kept" = yes ]; then echo "$record" >"$svc/servers"; fi
  stop
done
echo "services.sh stop: servers ended, folder removed, a folder of the user's left as it is"

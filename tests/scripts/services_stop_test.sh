#!/usr/bin/env bash
# scripts/services.sh stop, given only the services folder (as the README's hand commands and the
# exit of scripts/build-install.sh give it), stops the servers that folder's `start` started on
# ports of their own, returns only once their processes have ended, and removes the folder; a
# server that does not stop in time is killed, and stop says so. The folder is the script's own:
# start and stop refuse one that holds anything else, that another user may have made or can
# change, that lies in a folder another user can change, or whose path holds a control character,
# and leave it as it is. Stop also ends what a start interrupted at any moment left running, reads
# every line of the records it can and names those it cannot, signals a recorded process only when
# it is the folder's server, signals no process of another user's that carries the folder, and
# keeps the folder while a line it cannot read may name a live server. The passwords' file is
# never readable by others.
#   services_stop_test.sh <source dir>
# Runs as root with PostgreSQL 15, MariaDB and Redis installed (scripts/install-deps.sh test);
# without them it is skipped (exit 77), except in CI (CI set), where it fails. Its servers listen
# on free ports from 31400-31499 and keep their data in a temporary folder, apart from the test
# services. The ports lie below the system's range for outgoing connections (32768 and up): the
# tests running alongside connect to their servers all the time, and a port that one of those
# connections holds as its own end looks free to a connect but cannot be listened on.
set -euo pipefail
services="$1/scripts/services.sh"

fail() { echo "FAIL: $*" >&2; exit 1; }
unavailable() {
  if [ -n "${CI:-}" ]; then fail "$*"; fi
  echo "skipped: $*"
  exit 77
}
[ "$(id -u)" = 0 ] || unavailable "scripts/services.sh starts servers as root only"
pg_bin=/usr/lib/postgresql/15/bin
for program in mariadbd mariadb-install-db redis-server redis-cli "$pg_bin/initdb"; do
  command -v "$program" >/dev/null || unavailable "$program missing (scripts/install-deps.sh test)"
done

work=$(mktemp -d /tmp/vesmer-stop-test.XXXXXX)
chmod 755 "$work"  # the servers run as their own users
svc="$work/services"
printf '%s' "$work" >"$work/work.pattern"
printf '%s' "$svc" >"$work/svc.pattern"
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
# naming <pattern file> <proc files...>: the pids whose /proc files hold the text of the pattern
# file (given as a file, so that the search never finds its own command line).
naming() {
  local file
  for file in $(grep -lsaFf "$@" || true); do
    file=${file#/proc/}
    echo "${file%/*}"
  done | sort -u
}
cleanup() {
  local server pid
  for server in "${seen[@]}"; do
    if runs "$server"; then kill -s KILL "${server% *}"; fi
  done
  # Whatever a failing case left running in the test's folders.
  for pid in $(naming "$work/work.pattern" /proc/[0-9]*/cmdline /proc/[0-9]*/environ); do
    kill -s KILL "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

taken=()
free_port() {
  local port
  for port in $(seq 31400 31499); do
    [[ " ${taken[*]} " == *" $port "* ]] && continue
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  fail "no free port in 31400-31499"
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

# refused <what> <dir> <folder> <command>: runs `services.sh <command>` in <dir> (a redis-server
# that found no config writes its data where it runs) on <folder>, which it must refuse within
# 30 s; its output is in $work/out.log.
refused() {
  local status=0
  # shellcheck disable=SC2086  # the command's words
  (cd "$2" && VESMER_SERVICES_DIR="$3" VESMER_REDIS_PORT="$(free_port)" \
    timeout 30 bash "$services" $4) >"$work/out.log" 2>&1 || status=$?
  if [[ "$3" == /* ]]; then note_servers "$3"; else note_servers "$2/$3"; fi
  [ "$status" != 124 ] || fail "$1: $4 did not end within 30 s"
  [ "$status" != 0 ] || fail "$1: $4 took the folder"
}

# start_in_svc <command...>: runs it with the folder and free ports of a start in $svc.
start_in_svc() {
  local pg_port mysql_port redis_port
  pg_port=$(free_port) && taken+=("$pg_port")
  mysql_port=$(free_port) && taken+=("$mysql_port")
  redis_port=$(free_port) && taken+=("$redis_port")
  VESMER_SERVICES_DIR="$svc" VESMER_PG_PORT="$pg_port" VESMER_MYSQL_PORT="$mysql_port" \
    VESMER_REDIS_PORT="$redis_port" "$@"
}

# stranger <variable>: starts a process of the user's (a sleep) and sets <variable> to
# "<pid> <start time>"; it is ended at exit.
stranger() {
  sleep 600 &
  printf -v "$1" '%s' "$! $(state_of "$!" | cut -d' ' -f2)"
  disown  # ended at exit without a word from the shell
  seen+=("${!1}")
}

# process_with <text>: the pid of a process whose command line holds <text> and names $svc.
process_with() {
  local pid
  for pid in $(naming "$work/svc.pattern" /proc/[0-9]*/cmdline); do
    if [[ "$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")" == *"$1"* ]]; then
      echo "$pid"
      return
    fi
  done
}

# start <services...>: starts them in $svc on free ports; adds each server's process to `started`.
start() {
  start_in_svc bash "$services" start "$@" >"$work/start.log" 2>&1 ||
    { cat "$work/start.log"; fail "start $*"; }
  note_servers "$svc"
}

# stop <extra environment...>: `services.sh stop` with only the folder (and what is given), ended
# after $bound seconds (default 120); checks it succeeded, the folder is gone and every server it
# started has ended.
stop() {
  local server status=0
  env -i PATH="$PATH" VESMER_SERVICES_DIR="$svc" "$@" timeout "${bound:-120}" bash "$services" stop \
    >"$work/stop.log" 2>&1 || status=$?
  cat "$work/stop.log"
  [ "$status" != 124 ] || fail "stop did not end within ${bound:-120} s"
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

# A folder the running user did not make (on a shared machine another user may make it first in
# /tmp, then swap its files for links) is refused, with a message naming it: by start before it
# writes or starts anything, by stop before it signals what the folder's records name. So is one
# in a folder another user can change, at any depth (they could move it away while start runs,
# and start made it again): the message names that folder too, and start makes nothing, not even
# a folder on the way. Start refuses a path with a glob character before it makes anything:
# redis-server expands its config path (with no match it ran on 6379 in the foreground, and start
# never ended).
stranger theirs
cases=(  # what | folder in $work/rules | how it is made there (f: the folder) | commands |
         # the folder on the way the message names
  "owned by another user|f|mkdir f && chown nobody: f|start|"
  "writable by others|f|mkdir -m 777 f|start|"
  "writable by its group|f|mkdir -m 775 f|start|"
  "a symbolic link to an empty folder of root's|f|ln -s target f|start stop|"
  "another user's, marked, a record naming their process|f|mkdir f && touch f/.vesmer-services &&
    echo 'redis ${theirs% *} ${theirs#* } 6379' >f/servers && chown -R nobody: f|start stop|"
  "in a folder of another user's|p/f|mkdir p && chown nobody: p|start|p"
  "in a folder others may write to, not sticky|p/f|mkdir -m 777 p|start|p"
  "in a symbolic link to a folder of root's|p/f|ln -s target p|start|p"
  "two levels down, the level between not made yet, in a folder of another user's|p/q/f|
    mkdir p && chown nobody: p|start|p"
  "marked, in a folder others may write to, not sticky|p/f|
    mkdir -m 777 p && mkdir p/f && touch p/f/.vesmer-services|start stop|p"
  "a path holding [|b[1]||start|"
  "a path holding *|b*||start|"
  "a path holding ?|b?||start|"
)
for case in "${cases[@]}"; do
  IFS='|' read -r what folder make commands named <<<"${case//$'\n'/ }"
  rm -rf "$work/rules" && mkdir -p "$work/rules/target"
  (cd "$work/rules" && eval "$make")
  folder="$work/rules/$folder"
  printf '%s' "$folder" >"$work/folder.pattern"
  before=$(find "$work/rules" -printf '%p %u %m %l\n' | sort)
  for command in $commands; do
    [ "$command" = start ] && command="start redis"
    refused "$what" "$work/rules" "$folder" "$command"
    grep -qF "$folder " "$work/out.log" || fail "$what: $command did not name $folder: $(<"$work/out.log")"
    if [ -n "$named" ]; then
      grep -qF "$work/rules/$named," "$work/out.log" ||
        fail "$what: $command did not name $work/rules/$named: $(<"$work/out.log")"
    fi
    [ "$(find "$work/rules" -printf '%p %u %m %l\n' | sort)" = "$before" ] ||
      fail "$what: $command changed $work/rules"
    left=$(naming "$work/folder.pattern" /proc/[0-9]*/cmdline /proc/[0-9]*/environ)
    [ -z "$left" ] || fail "$what: $command left running: $(ps -o pid=,args= -p "${left//$'\n'/,}")"
  done
done
rm -rf "$work/rules"
runs "$theirs" || fail "stop ended pid ${theirs% *}, named in a folder of another user's"

# A path holding a control character is refused by start and stop before they make or signal
# anything, a newline at its end too (a command's output loses it). With a newline the folder's
# mark was two patterns: stop signalled every process whose environment held the text after it,
# here a process of the user's started with that text.
env VESMER_STOP_TEST="${work##*/}" sleep 600 &
unrelated="$! $(state_of "$!" | cut -d' ' -f2)"
disown  # ended at exit without a word from the shell
seen+=("$unrelated")
mkdir "$work/control"
for folder in $'x\nVESMER_STOP_TEST='"${work##*/}" $'x\ty' $'x\n'; do
  shown=$(printf %q "$folder")
  for command in "start redis" stop; do
    refused "$shown" "$work/control" "$folder" "$command"
    grep -q "control character" "$work/out.log" || fail "$shown: $command: $(<"$work/out.log")"
    [ -z "$(ls -A "$work/control")" ] || fail "$shown: $command made $(ls -A "$work/control")"
  done
done
runs "$unrelated" || fail "stop ended pid ${unrelated% *}, whose environment holds the text after a newline"

# Both demo servers, stopped as the README's hand command stops them. Their passwords' file
# env.sh is readable by root only at every moment: a stand-in for programs start runs notes its
# mode each time one runs (another user who opens it while it is readable keeps it open).
started=()
mkdir "$work/probe" && : >"$work/modes"
# shellcheck disable=SC2016  # the stand-in's own expansions
printf '#!/bin/sh\n[ ! -e %q ] || stat -c %%a %q >>%q\nPATH=${PATH#*:} exec "${0##*/}" "$@"\n' \
  "$svc/env.sh" "$svc/env.sh" "$work/modes" >"$work/probe/chmod"
chmod +x "$work/probe/chmod"
for program in mkdir head sed; do ln -s chmod "$work/probe/$program"; done
PATH="$work/probe:$PATH" start mariadb redis
((${#started[@]} == 2)) || fail "expected two servers, saw: ${started[*]}"
modes=$(sort -u "$work/modes" | tr '\n' ' ')
[ "$modes" = "600 " ] || fail "env.sh had modes '$modes' while start ran, not only 600"
[ "$(stat -c %a "$svc/env.sh")" = 600 ] || fail "env.sh has mode $(stat -c %a "$svc/env.sh")"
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
# A record names a process to signal only when it is the folder's server: a line naming a process
# of the user's, with its own start time, leaves it alone (Redis is asked with SIGTERM, PostgreSQL
# with SIGQUIT), and stop says so.
started=()
start redis
read -r _ _ _ port <"$svc/servers"
stranger as_redis
stranger as_postgres
# shellcheck disable=SC2154  # set by stranger
printf '%s\n' "redis ${as_redis% *} ${as_redis#* } $port" \
  "postgres ${as_postgres% *} ${as_postgres#* } $port" >>"$svc/servers"
stop
for case in "2|$as_redis" "3|$as_postgres"; do
  line=${case%|*} process=${case#*|}
  runs "$process" || fail "stop ended pid ${process% *}, which line $line of the records named"
  grep -q "line $line of $svc/servers names pid ${process% *}, which is not this folder's" \
    "$work/stop.log" || fail "stop did not say it left pid ${process% *} alone"
done

# A process of another user's that carries the folder's mark is left alone: any local user can
# copy the mark, and this one (nobody's), asked to stop, starts another like it, so a stop that
# signalled it went round forever, killing one after another. Stop ends in its time, having
# stopped the folder's server.
started=()
start redis
read -r -d '' chain <<'CHAIN' || true
trap 'echo "signalled $$" >&4; bash -c "$BASH_EXECUTION_STRING" &' TERM
echo "started $$" >&4
while :; do read -r -t 1 -u 3 || true; done
CHAIN
mkfifo "$work/idle"  # what the chain waits on without a child process of its own
VESMER_SERVICES_FOLDER="$svc" setpriv --reuid=nobody --regid=nogroup --clear-groups \
  bash -c "$chain" 3<>"$work/idle" 4>>"$work/chain.log" &
foreign="$! $(state_of "$!" | cut -d' ' -f2)"
disown  # ended at exit without a word from the shell
seen+=("$foreign")
deadline=$((SECONDS + 30))
until grep -qx "started ${foreign% *}" "$work/chain.log" 2>/dev/null; do
  ((SECONDS < deadline)) || fail "the chain of nobody's did not start"
  sleep 0.05
done
bound=30 stop VESMER_SERVICES_STOP_TIMEOUT=2
runs "$foreign" || fail "stop ended pid ${foreign% *}, a process of nobody's"
! grep -q signalled "$work/chain.log" || fail "stop signalled nobody's processes: $(<"$work/chain.log")"
kill -s KILL "${foreign% *}"

# A start interrupted (SIGTERM) at any moment leaves nothing running once stop has returned, and
# stop removes the folder: here while a data folder is made, and while a server starts, before it
# wrote its pid file. The last moment lasts a fraction of a second, which polling on a busy
# machine misses: there the server's process is held (SIGSTOP) as it begins, by a stand-in that
# then becomes the server, and goes on once start is interrupted.
mkdir -p "$work/held"
# shellcheck disable=SC2016  # the stand-in's own expansions
printf '#!/bin/sh\ncase "$*" in *--pid-file=*) kill -s STOP $$ ;; esac\nPATH=${PATH#*:} exec "${0##*/}" "$@"\n' \
  >"$work/held/mariadbd"
chmod +x "$work/held/mariadbd"
cases=(  # what | service | the moment: a process whose command line holds this | held at it
  "while initdb runs|postgres|$pg_bin/initdb -D $svc/postgres/db|"
  "while mariadb-install-db runs|mariadb|mariadb-install-db --user=mysql --datadir=$svc/mariadb/db|"
  "before mariadbd wrote its pid file|mariadb|mariadbd --user=mysql --datadir=$svc/mariadb/db|held"
)
for case in "${cases[@]}"; do
  IFS='|' read -r what service moment held <<<"$case"
  path=$PATH
  [ -z "$held" ] || path="$work/held:$PATH"
  PATH="$path" start_in_svc exec bash "$services" start "$service" >"$work/start.log" 2>&1 &
  starter=$!
  deadline=$((SECONDS + 120))
  until process=$(process_with "$moment") && [ -n "$process" ] &&
    { [ -z "$held" ] || [ "$(state_of "$process" | cut -d' ' -f1)" = T ]; }; do
    kill -0 "$starter" 2>/dev/null || { cat "$work/start.log"; fail "$what: start ended first"; }
    ((SECONDS < deadline)) || fail "$what: not reached within 120 s"
    sleep 0.02
  done
  kill -s TERM "$starter"
  wait "$starter" || true
  [ -z "$held" ] || kill -s CONT "$process"  # becomes the server, unrecorded and without a pid file
  started=()
  # A MariaDB server asked to stop this early never ends: it is killed after the time-out.
  stop VESMER_SERVICES_STOP_TIMEOUT=10
  left=$(naming "$work/svc.pattern" /proc/[0-9]*/cmdline /proc/[0-9]*/environ)
  [ -z "$left" ] || fail "$what: after stop still running: $(ps -o pid=,args= -p "${left//$'\n'/,}")"
done
echo "services.sh stop: servers ended, folder removed, a folder of the user's left as it is"

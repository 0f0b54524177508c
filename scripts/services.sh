#!/usr/bin/env bash
# Starts and stops real servers on loopback ports, with their data in a temporary folder: those
# the tests use (scripts/test.sh) and the quickstart's MariaDB and Redis (scripts/build-install.sh
# starts them in a folder and on ports of their own). Each run makes fresh credentials: random
# passwords and a new SSH host key.
#
#   scripts/services.sh start [postgres] [mariadb] [redis] [sshd]   (no names: all four)
#   scripts/services.sh stop
#   scripts/services.sh env        prints the environment of the running services
#
# The folder is $VESMER_SERVICES_DIR (default /tmp/vesmer-services); the ports are
# $VESMER_PG_PORT, $VESMER_MYSQL_PORT, $VESMER_REDIS_PORT and $VESMER_SFTP_PORT (defaults below),
# the SFTP account $VESMER_SFTP_USER.
# The folder is the script's own: `start` creates it (or takes over an empty one) and marks it
# with the file .vesmer-services; a folder that holds anything else is refused, by `start` and
# `stop` alike, and left as it is. So is one the running user did not make, as on a shared machine
# another user may have made it first in /tmp: a symbolic link, a folder of another user's, or one
# that group or others may write to. So is one another user could move away or replace while
# `start` runs: one that lies in a folder (at any depth, up to /) that is a symbolic link, belongs
# to a user other than root and the running user, or that group or others may write to without
# the sticky bit (which /tmp has). Every command refuses a path with a control character (a
# newline, a tab, ...), and `start` one with a glob character ([ ] * ?), which redis-server would
# expand in its config path. Every program `start` runs carries the folder in its environment
# (VESMER_SERVICES_FOLDER), set before the first one begins. `start` writes each server it starts
# into $VESMER_SERVICES_DIR/servers as soon as its process is known ("<name> <pid> <process start
# time> <port>"). `stop` (and `start`, which stops first) needs only $VESMER_SERVICES_DIR: it asks
# to stop those processes when they are the folder's servers (a line naming another process is
# passed over, saying so), any server not recorded yet that its pid file in the folder names (when
# that process is the folder's server, by its command line), and every process that carries the
# folder in its environment (a start interrupted while initdb or mariadb-install-db ran, or before
# a server wrote its pid file). It signals only processes of the running user's and of the
# accounts the servers run as (postgres, mysql and the SFTP account, whose sftp sessions run under
# sshd): another user's process may carry the folder too, and is left alone. It waits until each
# has ended (after $VESMER_SERVICES_STOP_TIMEOUT seconds, default 30, it kills those left, saying
# so), then removes the folder, its mark last. A server still writing its last log lines there
# would make the removal fail; so does a line of `servers` that cannot be read and names a process
# that still runs.
# `start` keeps `export NAME=value` lines in $VESMER_SERVICES_DIR/env.sh, which the test command
# sources, and prints them with the passwords masked. Tests and the quickstart read only these
# variables:
#   VESMER_PG_HOST/PORT/USER/PASSWORD/DB        PostgreSQL 15, database "quant"
#   VESMER_MYSQL_HOST/PORT/USER/PASSWORD/DB     MariaDB 10.11, database "research"
#   VESMER_REDIS_URL, VESMER_REDIS_HOST/PORT/PASSWORD
#   VESMER_SFTP_HOST/PORT/USER/PASSWORD/HOME/KNOWN_HOSTS, VESMER_SFTP_HOSTKEY_PUB
set -euo pipefail
# Nothing the script makes may be changed by another local user; a stricter umask is kept.
umask go-w

# Absolute, as the servers' command lines name it (and Redis changes into its data folder).
dir=$(realpath -ms -- "${VESMER_SERVICES_DIR:-/tmp/vesmer-services}")
marker=.vesmer-services
PG_PORT="${VESMER_PG_PORT:-55432}"
MYSQL_PORT="${VESMER_MYSQL_PORT:-53306}"
REDIS_PORT="${VESMER_REDIS_PORT:-56379}"
SSH_PORT="${VESMER_SFTP_PORT:-52222}"
SFTP_USER="${VESMER_SFTP_USER:-vesmer-sftp}"  # one account per services instance
PG_BIN=/usr/lib/postgresql/15/bin
# What every program `start` runs carries in its environment. A process keeps it across fork and
# setsid, which daemons call before they write their pid file, so `stop` finds what an interrupted
# start left at any moment. (A server that rewrites its process title overwrites it, but each of
# those has written its pid file by then.)
mark="VESMER_SERVICES_FOLDER=$dir"
# The real user ids whose processes `stop` may signal: the running user's and those of the
# accounts the servers run as. Any local user can put the mark into the environment of processes
# of their own; one that starts another each time it is asked to stop would keep `stop` going.
uids=" $(id -u) "
for user in postgres mysql "$SFTP_USER"; do uids+="$(id -u -- "$user" 2>/dev/null || true) "; done

random_password() { head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 24; }

# The start time of process <pid> (clock ticks after boot, field 22 of /proc/<pid>/stat), which
# tells a server from a later process given the same pid; nothing when no such process runs
# (an ended process its parent has not reaped yet counts as ended).
process_start() {
  local stat fields
  [[ "$1" =~ ^[1-9][0-9]*$ ]] || return 0
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  read -r -a fields <<<"${stat##*) }"
  case "${fields[0]}" in Z | X) return 0 ;; esac
  echo "${fields[19]}"
}

record() {  # record <name> <pid> <port>: a server `stop` will stop
  local start
  start=$(process_start "$2")
  if [ -z "$start" ]; then
    echo "services: $1 (pid $2) ended as it started; its log is in $dir" >&2
    return 1
  fi
  echo "$1 $2 $start $3" >>"$dir/servers"
}

wait_for() {  # wait_for <name> <pid file> <port> <readiness command...>
  local name=$1 pidfile=$2 port=$3 recorded=0
  shift 3
  for _ in $(seq 1 100); do
    # Recorded as soon as the server names its process, so a start that fails later stops it.
    if ((!recorded)) && [ -s "$pidfile" ]; then
      record "$name" "$(head -n 1 "$pidfile")" "$port"
      recorded=1
    fi
    if ((recorded)) && "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.2
  done
  echo "services: $name did not come up on port $port; its log is in $dir" >&2
  return 1
}

add_env() { echo "export $1=$(printf '%q' "$2")" >>"$dir/env.sh"; }

start_postgres() {
  local data="$dir/postgres" pw
  pw=$(random_password)
  mkdir "$data" && chown postgres:postgres "$data"
  (umask 077 && printf '%s\n' "$pw" >"$dir/pg.pw") && chown postgres "$dir/pg.pw"
  runuser -u postgres -- "$PG_BIN/initdb" -D "$data/db" -U vesmer --pwfile="$dir/pg.pw" \
    --auth-local=scram-sha-256 --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$dir/pg-init.log"
  rm -f "$dir/pg.pw"
  if ! runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$data/db" -l "$data/postgres.log" -w \
    -o "-p $PG_PORT -k $data -c listen_addresses=127.0.0.1 -c max_connections=200 -c fsync=off" \
    start >/dev/null; then
    if [ -s "$data/db/postmaster.pid" ]; then
      record postgres "$(head -n 1 "$data/db/postmaster.pid")" "$PG_PORT" || true
    fi
    echo "services: postgres did not come up on port $PG_PORT; its log is $data/postgres.log" >&2
    return 1
  fi
  record postgres "$(head -n 1 "$data/db/postmaster.pid")" "$PG_PORT"
  PGPASSWORD=$pw psql -h 127.0.0.1 -p "$PG_PORT" -U vesmer -d postgres -qc "CREATE DATABASE quant" >/dev/null
  add_env VESMER_PG_HOST 127.0.0.1
  add_env VESMER_PG_PORT "$PG_PORT"
  add_env VESMER_PG_USER vesmer
  add_env VESMER_PG_PASSWORD "$pw"
  add_env VESMER_PG_DB quant
}

start_mariadb() {
  local data="$dir/mariadb" pw
  pw=$(random_password)
  mkdir "$data" && chown mysql:mysql "$data"
  if ! mariadb-install-db --user=mysql --datadir="$data/db" --auth-root-authentication-method=socket \
    --skip-test-db >"$dir/mariadb-init.log" 2>&1; then
    echo "services: mariadb-install-db failed; its output is in $dir/mariadb-init.log" >&2
    return 1
  fi
  (mariadbd --user=mysql --datadir="$data/db" --port="$MYSQL_PORT" --bind-address=127.0.0.1 \
     --socket="$data/mysqld.sock" --pid-file="$data/mysqld.pid" --log-error="$dir/mariadb.log" \
     --max-connections=300 --innodb-flush-log-at-trx-commit=0 --skip-name-resolve \
     --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci </dev/null >/dev/null 2>&1 &)
  wait_for mariadb "$data/mysqld.pid" "$MYSQL_PORT" \
    mariadb --socket="$data/mysqld.sock" -uroot -e "SELECT 1"
  mariadb --socket="$data/mysqld.sock" -uroot <<SQL
CREATE DATABASE research CHARACTER SET utf8mb4;
CREATE USER 'vesmer'@'127.0.0.1' IDENTIFIED BY '$pw';
CREATE USER 'vesmer'@'localhost' IDENTIFIED BY '$pw';
GRANT ALL PRIVILEGES ON *.* TO 'vesmer'@'127.0.0.1' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO 'vesmer'@'localhost' WITH GRANT OPTION;
FLUSH PRIVILEGES;
SQL
  add_env VESMER_MYSQL_HOST 127.0.0.1
  add_env VESMER_MYSQL_PORT "$MYSQL_PORT"
  add_env VESMER_MYSQL_USER vesmer
  add_env VESMER_MYSQL_PASSWORD "$pw"
  add_env VESMER_MYSQL_DB research
  add_env VESMER_MYSQL_SOCKET "$data/mysqld.sock"
}

start_redis() {
  local data="$dir/redis" pw
  pw=$(random_password)
  mkdir "$data"
  (umask 077 && printf 'port %s\nbind 127.0.0.1\ndir %s\ndaemonize yes\npidfile %s/redis.pid\nlogfile %s/redis.log\nrequirepass %s\nsave ""\nappendonly no\n' \
    "$REDIS_PORT" "$data" "$data" "$dir" "$pw" >"$data/redis.conf")
  redis-server "$data/redis.conf"
  wait_for redis "$data/redis.pid" "$REDIS_PORT" redis-cli -p "$REDIS_PORT" --no-auth-warning -a "$pw" ping
  add_env VESMER_REDIS_HOST 127.0.0.1
  add_env VESMER_REDIS_PORT "$REDIS_PORT"
  add_env VESMER_REDIS_PASSWORD "$pw"
  add_env VESMER_REDIS_URL "redis://default:$pw@127.0.0.1:$REDIS_PORT/0"
}

start_sshd() {
  local data="$dir/sshd" pw home
  pw=$(random_password)
  mkdir "$data" && mkdir -p /run/sshd
  id "$SFTP_USER" >/dev/null 2>&1 || useradd -m -s /bin/sh "$SFTP_USER"
  echo "$SFTP_USER:$pw" | chpasswd
  home=$(getent passwd "$SFTP_USER" | cut -d: -f6)
  # -h: the account could have made `export` a link to a folder of root's.
  mkdir -p "$home/export" && chown -h "$SFTP_USER:$SFTP_USER" "$home/export"
  ssh-keygen -q -t ed25519 -N '' -f "$data/host_key"
  cat >"$data/sshd_config" <<CONF
Port $SSH_PORT
ListenAddress 127.0.0.1
HostKey $data/host_key
PidFile $data/sshd.pid
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication no
PermitRootLogin no
UsePAM no
AllowUsers $SFTP_USER
Subsystem sftp internal-sftp
MaxStartups 100
LogLevel ERROR
CONF
  /usr/sbin/sshd -f "$data/sshd_config" -E "$dir/sshd.log"
  wait_for sshd "$data/sshd.pid" "$SSH_PORT" ssh-keyscan -p "$SSH_PORT" -t ed25519 127.0.0.1
  ssh-keyscan -p "$SSH_PORT" -t ed25519 127.0.0.1 2>/dev/null >"$data/known_hosts"
  add_env VESMER_SFTP_HOST 127.0.0.1
  add_env VESMER_SFTP_PORT "$SSH_PORT"
  add_env VESMER_SFTP_USER "$SFTP_USER"
  add_env VESMER_SFTP_PASSWORD "$pw"
  add_env VESMER_SFTP_HOME "$home/export"
  add_env VESMER_SFTP_KNOWN_HOSTS "$data/known_hosts"
  add_env VESMER_SFTP_HOSTKEY_PUB "$data/host_key.pub"
}

# PostgreSQL's immediate shutdown (pg_ctl -m immediate) is SIGQUIT to the postmaster, which ends
# its children before it exits itself; the others shut down cleanly on SIGTERM.
stop_signal() { if [ "$1" = postgres ]; then echo QUIT; else echo TERM; fi; }

# The pid file each server writes into the folder.
pid_file() {
  case "$1" in
    postgres) echo "$dir/postgres/db/postmaster.pid" ;;
    mariadb) echo "$dir/mariadb/mysqld.pid" ;;
    redis) echo "$dir/redis/redis.pid" ;;
    sshd) echo "$dir/sshd/sshd.pid" ;;
  esac
}

# Whether process <pid> runs as the running user or one of the servers' accounts (its real user).
runs_as_ours() {
  local key real
  while read -r key real _; do
    if [ "$key" = Uid: ]; then [[ "$uids" == *" $real "* ]]; return; fi
  done 2>/dev/null <"/proc/$1/status"
  return 1
}

# Whether process <pid> is this folder's <name> server, by the command line it was started with
# (Redis replaces its own, so it is known by the data folder it changes into) and the user it runs
# as: a pid file may name a process that ended and whose pid went to another since.
is_folder_server() {
  local cmdline
  runs_as_ours "$2" || return 1
  cmdline=$(tr '\0' ' ' <"/proc/$2/cmdline" 2>/dev/null) || return 1
  case "$1" in
    postgres) [[ "$cmdline" == "$PG_BIN/postgres -D $dir/postgres/db "* ]] ;;
    mariadb) [[ "$cmdline" == "mariadbd --user=mysql --datadir=$dir/mariadb/db "* ]] ;;
    redis) [[ "$cmdline" == "redis-server "* ]] && [ "/proc/$2/cwd" -ef "$dir/redis" ] ;;
    sshd) [[ "$cmdline" == ?("sshd: ")"/usr/sbin/sshd -f $dir/sshd/sshd_config "* ]] ;;
    *) return 1 ;;
  esac
}

# Refuses a folder the running user did not make: in /tmp any local user can make one first, then
# swap its files for links to root's files, or change env.sh, which the test command sources.
check_owner() {
  local why='' owner mode
  if [ -L "$dir" ]; then
    why="it is a symbolic link"
  else
    read -r owner mode < <(stat -c '%u %a' -- "$dir")
    if [ "$owner" != "$(id -u)" ]; then
      why="it belongs to $(stat -c %U -- "$dir")"
    elif ((8#$mode & 8#022)); then
      why="group or others may write to it (mode $mode)"
    fi
  fi
  [ -z "$why" ] && return 0
  echo "services: $dir is not a folder of $(id -un)'s own: $why; it is left as it is: name" \
    "another folder in VESMER_SERVICES_DIR" >&2
  return 1
}

# Refuses a folder another user could move away or replace: one that lies, at any depth, in a
# folder of theirs, in one they may write to (unless it is sticky, as /tmp is: there only its
# owner may rename a folder), or under a symbolic link. Renamed while `start` runs, the folder
# would be made again and filled by root, and its servers left where `stop` refuses to go. The
# folders on the way are checked from / down; one that does not exist yet ends the check (`start`
# makes it and checks again).
check_parents() {
  local ancestor=/ rest=${dir#/} why='' owner mode
  while :; do
    if [ -L "$ancestor" ]; then
      why="it is a symbolic link"
    elif ! [ -e "$ancestor" ]; then
      return 0
    else
      read -r owner mode < <(stat -c '%u %a' -- "$ancestor")
      if [ "$owner" != 0 ] && [ "$owner" != "$(id -u)" ]; then
        why="it belongs to $(stat -c %U -- "$ancestor")"
      elif ((8#$mode & 8#022 && !(8#$mode & 8#1000))); then
        why="group or others may write to it (mode $mode) and it is not sticky"
      fi
    fi
    if [ -n "$why" ]; then
      echo "services: $dir lies in $ancestor, which another user could change: $why; it is left" \
        "as it is: name another folder in VESMER_SERVICES_DIR" >&2
      return 1
    fi
    [[ "$rest" == */* ]] || return 0
    ancestor=${ancestor%/}/${rest%%/*} rest=${rest#*/}
  done
}

refuse_folder() {
  echo "services: $dir holds files and is not a services folder (it has no $marker);" \
    "it is left as it is: name a new or empty folder in VESMER_SERVICES_DIR, or remove this one" \
    "(one an older services.sh started: stop the servers its file 'servers' lists first)" >&2
  return 1
}

still_running() {  # the indexes of the servers to stop whose processes have not ended
  local i
  for i in "${!pids[@]}"; do
    if [ "$(process_start "${pids[$i]}")" = "${starts[$i]}" ]; then echo "$i"; fi
  done
}

# The pids of the processes that carry this folder's mark and run as one of `uids`. The mark is
# one whole entry of the environment, byte for byte: the path holds no newline, which grep would
# take as the end of one pattern and the start of another.
marked() {
  local file
  for file in $(LC_ALL=C grep -lsxzF -e "$mark" /proc/[0-9]*/environ || true); do
    file=${file#/proc/}
    file=${file%/environ}
    if runs_as_ours "$file"; then echo "$file"; fi
  done
}

wait_ended() {  # wait_ended <seconds>: until every server to stop has ended; 1 when time runs out
  # Measured on the clock: on a loaded machine a round of polling takes far longer than its sleep.
  local deadline=$((${EPOCHREALTIME//[!0-9]/} + $1 * 1000000))
  while [ -n "$(still_running)" ]; do
    ((${EPOCHREALTIME//[!0-9]/} < deadline)) || return 1
    sleep 0.05
  done
}

# end_listed <from> <timeout>: asks the servers to stop from index <from> on, then waits until
# every one has ended (killing, and naming, those left after <timeout> seconds); 1 when one
# survives SIGKILL.
end_listed() {
  local i
  for i in $(still_running); do
    ((i < $1)) || kill -s "$(stop_signal "${names[$i]}")" "${pids[$i]}" 2>/dev/null || true
  done
  # Until a server's process has ended it may still write into the folder (Redis writes its log
  # after it closes its port), so the folder goes only once all have.
  if ! wait_ended "$2"; then
    for i in $(still_running); do
      echo "services: ${names[$i]} (pid ${pids[$i]}, ${known[$i]}) still running" \
        "$2 s after it was asked to stop; killing it" >&2
      kill -s KILL "${pids[$i]}" 2>/dev/null || true
    done
    if ! wait_ended 10; then
      for i in $(still_running); do
        echo "services: ${names[$i]} (pid ${pids[$i]}) survived SIGKILL; $dir is left in place" >&2
      done
      return 1
    fi
  fi
}

stop_all() {
  [ -e "$dir" ] || [ -L "$dir" ] || return 0
  check_parents && check_owner || return 1
  if ! [ -f "$dir/$marker" ]; then
    # An empty folder holds nothing to stop or remove; `start` takes it over.
    if [ -n "$(find "$dir" -maxdepth 0 -type d -empty)" ]; then return 0; fi
    refuse_folder
    return 1
  fi
  local timeout="${VESMER_SERVICES_STOP_TIMEOUT:-30}" line n=0 name pid start port file i from=0 cmdline
  if ! [[ "$timeout" =~ ^[1-9][0-9]*$ ]]; then
    echo "services: VESMER_SERVICES_STOP_TIMEOUT must be a whole number of seconds, not '$timeout'" >&2
    return 2
  fi
  # names/pids/starts: the servers to stop; known: how each was found; unread: the pids named by
  # record lines that could not be read.
  local -a names=() pids=() starts=() known=() unread=()
  if [ -f "$dir/servers" ]; then
    while IFS= read -r line || [ -n "$line" ]; do
      n=$((n + 1))
      [[ "$line" =~ ^[[:space:]]*$ ]] && continue
      if [[ "$line" =~ ^(postgres|mariadb|redis|sshd)\ ([1-9][0-9]*)\ ([0-9]+)\ ([0-9]+)$ ]]; then
        name=${BASH_REMATCH[1]} pid=${BASH_REMATCH[2]} start=${BASH_REMATCH[3]} port=${BASH_REMATCH[4]}
        # A record names a process to signal only when that is the folder's server, as a pid file
        # does: the start time alone does not tell a stranger whose pid and start time it gives.
        if [ "$(process_start "$pid")" = "$start" ] && ! is_folder_server "$name" "$pid"; then
          cmdline=$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" || true)
          echo "services: line $n of $dir/servers names pid $pid, which is not this folder's" \
            "$name (${cmdline% }); it is left alone" >&2
          continue
        fi
        names+=("$name") pids+=("$pid") starts+=("$start") known+=("port $port")
      else
        echo "services: line $n of $dir/servers is not '<name> <pid> <start time> <port>';" \
          "it is passed over: $line" >&2
        read -r name pid _ <<<"$line" || true
        if [[ "${pid:-}" =~ ^[1-9][0-9]*$ ]]; then unread+=("$pid"); fi
      fi
    done <"$dir/servers"
  fi
  # A server writes its pid file before `start` records it (PostgreSQL while pg_ctl waits, the
  # others before the next poll) and outlives an interrupted start (detached, or deaf to Ctrl-C).
  for name in postgres mariadb redis sshd; do
    file=$(pid_file "$name") pid=
    [ -f "$file" ] || continue
    read -r pid <"$file" || true
    [[ " ${pids[*]} " == *" $pid "* ]] && continue
    # The start time first: should the process end and its pid be taken before the check, the
    # later process does not match it.
    start=$(process_start "$pid")
    if [ -n "$start" ] && is_folder_server "$name" "$pid"; then
      names+=("$name") pids+=("$pid") starts+=("$start") known+=("pid file $file, not recorded")
    fi
  done
  # Rounds until no process with the mark is left that was not asked yet: one a launched program
  # started after it was asked to stop is asked in the next.
  while :; do
    for pid in $(marked); do
      [[ " ${pids[*]} " == *" $pid "* ]] && continue
      start=$(process_start "$pid")
      [ -n "$start" ] || continue
      name=$(cat "/proc/$pid/comm" 2>/dev/null) || continue
      names+=("$name") pids+=("$pid") starts+=("$start") known+=("started by start, not recorded")
    done
    ((${#pids[@]} > from)) || break
    end_listed "$from" "$timeout" || return 1
    from=${#pids[@]}
  done
  for pid in "${unread[@]}"; do
    if [ -n "$(process_start "$pid")" ]; then
      echo "services: pid $pid, of a line of $dir/servers that could not be read, still runs;" \
        "$dir is left in place: stop that process if it is one of this folder's servers, then" \
        "remove the folder" >&2
      return 1
    fi
  done
  # The mark last: a removal that fails part way leaves a folder `stop` still takes as its own.
  find "$dir" -mindepth 1 -maxdepth 1 ! -name "$marker" -exec rm -rf -- {} + &&
    rm -f -- "$dir/$marker" && rmdir -- "$dir"
}

# A control character has no place in a folder's name; a newline would split the mark in two
# (stop would signal every process whose environment holds the part after it) and the records,
# pid files and configs, all a line each, would misread the path.
shown=${VESMER_SERVICES_DIR-}
[[ "$shown" == *[[:cntrl:]]* ]] || shown=$dir
if [[ "$shown" == *[[:cntrl:]]* ]]; then
  echo "services: the folder $(printf %q "$shown") holds a control character (a newline, a tab," \
    "...); name another folder in VESMER_SERVICES_DIR" >&2
  exit 2
fi

cmd="${1:-start}"
shift || true
case "$cmd" in
  start)
    if [[ "$dir" == *[][*?]* ]]; then
      echo "services: $dir holds a glob character ([, ], * or ?), which redis-server would expand" \
        "in the path of its config file; name another folder in VESMER_SERVICES_DIR" >&2
      exit 2
    fi
    stop_all
    # The folders on the way are checked before one is made, and again once all are: in /tmp
    # another user may make one first. Then no one else can move the folder, which is made once.
    check_parents || exit 1
    mkdir -p -- "$(dirname -- "$dir")"
    check_parents || exit 1
    # 755: the postgres and mysql accounts reach their data folders through it.
    [ -e "$dir" ] || [ -L "$dir" ] || mkdir -m 755 -- "$dir"
    check_owner || exit 1
    chmod 755 "$dir"
    echo "scripts/services.sh's folder: its stop stops the servers and removes it" >"$dir/$marker"
    # shellcheck disable=SC2163  # the mark is NAME=value
    export "$mark"
    # Made private: another user who opened it while it was readable could read it afterwards.
    (umask 077 && : >"$dir/env.sh")
    services=("$@")
    ((${#services[@]})) || services=(postgres mariadb redis sshd)
    for s in "${services[@]}"; do
      case "$s" in
        postgres | mariadb | redis | sshd) "start_$s" ;;
        *) echo "services: unknown service '$s'" >&2; exit 2 ;;
      esac
    done
    # Passwords stay in env.sh (mode 600); what is printed, and may land in a CI log, masks them.
    sed -E 's/(PASSWORD=).*/\1***/; s#(://[^:/]*:)[^@]*@#\1***@#' "$dir/env.sh"
    ;;
  stop) stop_all ;;
  env) cat "$dir/env.sh" ;;
  *) echo "usage: $0 start [postgres] [mariadb] [redis] [sshd] | stop | env" >&2; exit 2 ;;
esac

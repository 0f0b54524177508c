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
# `start` keeps `export NAME=value` lines in $VESMER_SERVICES_DIR/env.sh, which the test command
# sources, and prints them with the passwords masked. Tests and the quickstart read only these
# variables:
#   VESMER_PG_HOST/PORT/USER/PASSWORD/DB        PostgreSQL 15, database "quant"
#   VESMER_MYSQL_HOST/PORT/USER/PASSWORD/DB     MariaDB 10.11, database "research"
#   VESMER_REDIS_URL, VESMER_REDIS_HOST/PORT/PASSWORD
#   VESMER_SFTP_HOST/PORT/USER/PASSWORD/HOME/KNOWN_HOSTS, VESMER_SFTP_HOSTKEY_PUB
set -euo pipefail

dir="${VESMER_SERVICES_DIR:-/tmp/vesmer-services}"
PG_PORT="${VESMER_PG_PORT:-55432}"
MYSQL_PORT="${VESMER_MYSQL_PORT:-53306}"
REDIS_PORT="${VESMER_REDIS_PORT:-56379}"
SSH_PORT="${VESMER_SFTP_PORT:-52222}"
SFTP_USER="${VESMER_SFTP_USER:-vesmer-sftp}"  # one account per services instance
PG_BIN=/usr/lib/postgresql/15/bin

random_password() { head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 24; }

wait_for() {  # wait_for <what> <command...>
  local what=$1
  shift
  for _ in $(seq 1 100); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.2
  done
  echo "services: $what did not come up" >&2
  return 1
}

add_env() { echo "export $1=$(printf '%q' "$2")" >>"$dir/env.sh"; }

start_postgres() {
  local data="$dir/postgres" pw
  pw=$(random_password)
  mkdir -p "$data" && chown postgres:postgres "$data"
  printf '%s\n' "$pw" >"$dir/pg.pw" && chown postgres "$dir/pg.pw"
  runuser -u postgres -- "$PG_BIN/initdb" -D "$data/db" -U vesmer --pwfile="$dir/pg.pw" \
    --auth-local=scram-sha-256 --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$dir/pg-init.log"
  rm -f "$dir/pg.pw"
  runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$data/db" -l "$data/postgres.log" -w \
    -o "-p $PG_PORT -k $data -c listen_addresses=127.0.0.1 -c max_connections=200 -c fsync=off" start >/dev/null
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
  mkdir -p "$data" && chown mysql:mysql "$data"
  mariadb-install-db --user=mysql --datadir="$data/db" --auth-root-authentication-method=socket \
    --skip-test-db >"$dir/mariadb-init.log" 2>&1
  (mariadbd --user=mysql --datadir="$data/db" --port="$MYSQL_PORT" --bind-address=127.0.0.1 \
     --socket="$data/mysqld.sock" --pid-file="$data/mysqld.pid" --log-error="$dir/mariadb.log" \
     --max-connections=300 --innodb-flush-log-at-trx-commit=0 --skip-name-resolve \
     --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci </dev/null >/dev/null 2>&1 &)
  wait_for mariadb mariadb --socket="$data/mysqld.sock" -uroot -e "SELECT 1"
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
  mkdir -p "$data"
  printf 'port %s\nbind 127.0.0.1\ndir %s\ndaemonize yes\npidfile %s/redis.pid\nlogfile %s/redis.log\nrequirepass %s\nsave ""\nappendonly no\n' \
    "$REDIS_PORT" "$data" "$data" "$dir" "$pw" >"$data/redis.conf"
  chmod 600 "$data/redis.conf"
  redis-server "$data/redis.conf"
  wait_for redis redis-cli -p "$REDIS_PORT" --no-auth-warning -a "$pw" ping
  add_env VESMER_REDIS_HOST 127.0.0.1
  add_env VESMER_REDIS_PORT "$REDIS_PORT"
  add_env VESMER_REDIS_PASSWORD "$pw"
  add_env VESMER_REDIS_URL "redis://default:$pw@127.0.0.1:$REDIS_PORT/0"
}

start_sshd() {
  local data="$dir/sshd" pw home
  pw=$(random_password)
  mkdir -p "$data" /run/sshd
  id "$SFTP_USER" >/dev/null 2>&1 || useradd -m -s /bin/sh "$SFTP_USER"
  echo "$SFTP_USER:$pw" | chpasswd
  home=$(getent passwd "$SFTP_USER" | cut -d: -f6)
  mkdir -p "$home/export" && chown "$SFTP_USER:$SFTP_USER" "$home/export"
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
  wait_for sshd ssh-keyscan -p "$SSH_PORT" -t ed25519 127.0.0.1
  ssh-keyscan -p "$SSH_PORT" -t ed25519 127.0.0.1 2>/dev/null >"$data/known_hosts"
  add_env VESMER_SFTP_HOST 127.0.0.1
  add_env VESMER_SFTP_PORT "$SSH_PORT"
  add_env VESMER_SFTP_USER "$SFTP_USER"
  add_env VESMER_SFTP_PASSWORD "$pw"
  add_env VESMER_SFTP_HOME "$home/export"
  add_env VESMER_SFTP_KNOWN_HOSTS "$data/known_hosts"
  add_env VESMER_SFTP_HOSTKEY_PUB "$data/host_key.pub"
}

stop_all() {
  [ -d "$dir" ] || return 0
  if [ -f "$dir/postgres/db/postmaster.pid" ]; then
    runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$dir/postgres/db" -m immediate stop >/dev/null 2>&1 || true
  fi
  for pidfile in "$dir/mariadb/mysqld.pid" "$dir/redis/redis.pid" "$dir/sshd/sshd.pid"; do
    if [ -f "$pidfile" ]; then kill "$(cat "$pidfile")" 2>/dev/null || true; fi
  done
  # Give the servers a moment to release their ports before a new start.
  for _ in $(seq 1 50); do
    if ! ss -ltn 2>/dev/null | grep -qE ":($PG_PORT|$MYSQL_PORT|$REDIS_PORT|$SSH_PORT)\b"; then break; fi
    sleep 0.2
  done
  rm -rf "$dir"
}

cmd="${1:-start}"
shift || true
case "$cmd" in
  start)
    stop_all
    mkdir -p "$dir" && chmod 755 "$dir"
    : >"$dir/env.sh" && chmod 600 "$dir/env.sh"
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

#!/usr/bin/env bash
# A private MariaDB server for tests and local runs.
#
#   scripts/start-mariadb.sh start     start it and print the shell lines that reach it
#   scripts/start-mariadb.sh stop      stop it and remove its data
#   scripts/start-mariadb.sh restart   stop and start the same server (same port, same data)
#   scripts/start-mariadb.sh env       print the shell lines again
#
# The server listens on 127.0.0.1 at a free port (MONITOR_MARIADB_PORT chooses one; MONITOR_MARIADB_BIND
# a comma-separated list of addresses to listen on instead, e.g. "127.0.0.1,10.0.0.1"), keeps its data
# in a temporary folder and its state in MONITOR_MARIADB_STATE (default: .mariadb-state in the
# project). Its temporary files go into the state folder too: a starting server removes the
# temporary tables it finds in its tmpdir, those of other servers included. It runs with utf8mb4,
# UTC, strict sql_mode and max_allowed_packet=64M; anonymous users are removed and a test user is
# created whose password holds "@", ":" and "%". A busy port, or a server that exits while starting,
# fails the start at once, and a failed start leaves no state behind.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
state=${MONITOR_MARIADB_STATE:-$root/.mariadb-state}
MONITOR_MARIADB_BIND=${MONITOR_MARIADB_BIND:-127.0.0.1}
case $state in /*) ;; *) state=$PWD/$state ;; esac
test_user=monitor_test
test_password='t3st@pass:50%off'

server_bin() {
  for b in mariadbd mysqld /usr/sbin/mariadbd /usr/sbin/mysqld; do
    if command -v "$b" >/dev/null 2>&1; then command -v "$b"; return; fi
  done
  echo "start-mariadb: no MariaDB server binary (run scripts/setup.sh)" >&2
  exit 1
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# Fails at once, saying why and naming the port's holder, when the server could not listen on the
# port at one of its addresses (the port is in use, or the address is not this machine's).
check_port_free() {
  local port=$1 address why
  for address in ${MONITOR_MARIADB_BIND//,/ }; do
    if ! why=$(python3 - "$address" "$port" 2>&1 <<'PY'
import socket, sys
s = socket.socket(socket.AF_INET6 if ":" in sys.argv[1] else socket.AF_INET)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind((sys.argv[1], int(sys.argv[2])))
except OSError as e:
    sys.exit(e.strerror)
PY
    ); then
      echo "start-mariadb: cannot listen on $address port $port: $why" >&2
      ss -Htlnp "sport = :$port" 2>/dev/null | sed 's/^/start-mariadb:   held by: /' >&2 || true
      return 1
    fi
  done
}

print_env() {
  # shellcheck disable=SC1091
  . "$state/server.env"
  local enc
  enc=$(python3 -c 'import sys,urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$test_password")
  echo "export MONITOR_TEST_MYSQL_URL='mysql://$test_user:$enc@127.0.0.1:$PORT/'"
  echo "export MONITOR_TEST_MYSQL_HOST=127.0.0.1"
  echo "export MONITOR_TEST_MYSQL_PORT=$PORT"
  echo "export MONITOR_TEST_MYSQL_USER=$test_user"
  echo "export MONITOR_TEST_MYSQL_PASSWORD='$test_password'"
  echo "export MONITOR_TEST_MYSQL_SOCKET=$SOCKET"
  echo "export MONITOR_MARIADB_STATE=$state"
}

launch() {
  # shellcheck disable=SC1091
  . "$state/server.env"
  local bin pid
  bin=$(server_bin)
  check_port_free "$PORT" || return 1
  mkdir -p "$state/tmp"
  "$bin" --no-defaults --user=root --datadir="$DATADIR" --tmpdir="$state/tmp" --socket="$SOCKET" --port="$PORT" \
    --bind-address="$MONITOR_MARIADB_BIND" --pid-file="$DATADIR/server.pid" --log-error="$DATADIR/error.log" \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
    --default-time-zone=+00:00 \
    --sql-mode=STRICT_TRANS_TABLES,STRICT_ALL_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION,NO_ZERO_DATE,NO_ZERO_IN_DATE \
    --max-allowed-packet=64M --innodb-buffer-pool-size=256M --innodb-log-file-size=64M \
    --max-connections=500 --skip-name-resolve </dev/null >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1 300); do
    if mariadb --no-defaults -uroot --socket="$SOCKET" -e 'SELECT 1' >/dev/null 2>&1; then return 0; fi
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "start-mariadb: the server exited while starting; its log:" >&2
      tail -n 30 "$DATADIR/error.log" 2>/dev/null >&2 || true
      return 1
    fi
    sleep 0.1
  done
  echo "start-mariadb: the server did not answer within 30 s; its log:" >&2
  tail -n 30 "$DATADIR/error.log" 2>/dev/null >&2 || true
  kill "$pid" 2>/dev/null || true
  return 1
}

# Removes the server's data folder and the state folder (after a stop or a failed start).
discard_state() {
  if [ -f "$state/server.env" ]; then
    # shellcheck disable=SC1091
    . "$state/server.env"
    rm -rf "$DATADIR"
  fi
  rm -rf "$state"
}

shutdown_server() {
  [ -f "$state/server.env" ] || return 0
  # shellcheck disable=SC1091
  . "$state/server.env"
  if [ -f "$DATADIR/server.pid" ]; then
    local pid
    pid=$(cat "$DATADIR/server.pid" 2>/dev/null || true)
    mariadb-admin --no-defaults -uroot --socket="$SOCKET" shutdown >/dev/null 2>&1 || kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 200); do
      [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
}

case "${1:-start}" in
  start)
    if [ -f "$state/server.env" ] && { . "$state/server.env"; mariadb --no-defaults -uroot --socket="$SOCKET" -e 'SELECT 1' >/dev/null 2>&1; }; then
      print_env
      exit 0
    fi
    discard_state
    port=${MONITOR_MARIADB_PORT:-$(free_port)}
    check_port_free "$port" || exit 1
    mkdir -p "$state"
    datadir=$(mktemp -d /tmp/monitor-mariadb.XXXXXX)
    printf 'DATADIR=%s\nPORT=%s\nSOCKET=%s\n' "$datadir" "$port" "$datadir/mysqld.sock" > "$state/server.env"
    trap 'status=$?; [ $status -eq 0 ] || { shutdown_server; discard_state; }' EXIT
    mkdir -p "$state/tmp"
    mariadb-install-db --no-defaults --user=root --datadir="$datadir" --tmpdir="$state/tmp" \
      --auth-root-authentication-method=socket --skip-test-db >"$state/install.log" 2>&1 || { cat "$state/install.log" >&2; exit 1; }
    launch || exit 1
    mariadb --no-defaults -uroot --socket="$datadir/mysqld.sock" <<SQL
DELETE FROM mysql.global_priv WHERE User = '';
FLUSH PRIVILEGES;
CREATE USER IF NOT EXISTS '$test_user'@'127.0.0.1' IDENTIFIED BY '$test_password';
CREATE USER IF NOT EXISTS '$test_user'@'localhost' IDENTIFIED BY '$test_password';
GRANT ALL PRIVILEGES ON *.* TO '$test_user'@'127.0.0.1' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO '$test_user'@'localhost' WITH GRANT OPTION;
FLUSH PRIVILEGES;
SQL
    print_env
    ;;
  stop)
    shutdown_server
    discard_state
    ;;
  restart)
    [ -f "$state/server.env" ] || { echo "start-mariadb: no server to restart" >&2; exit 1; }
    shutdown_server
    launch || exit 1
    ;;
  env)
    print_env
    ;;
  *)
    echo "usage: $0 start|stop|restart|env" >&2
    exit 2
    ;;
esac

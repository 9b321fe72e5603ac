# The demonstration network, sourced by scripts/demo.sh and scripts/soak.sh (needs root).
#
# Two network namespaces joined by a veth pair:
#   the POS computer  (pos, 10.77.0.1): Monitor, the POS's SQL Server on port 1433 (a stand-in
#                     serving a small POS database), a private MariaDB on port 3306;
#   the restaurant LAN (lan, 10.77.0.2): the POS terminal's SQL session, the receipt printer on
#                     port 9100 and the update feed on port 443.
# Monitor runs with a deployment profile pointing at them. The stand-ins are the project's own
# test programs (tests/demo). Everything lives in a temporary folder and is removed by
# demo_cleanup, which the caller runs on exit; only Monitor's folder (with its print archive) and
# the printer's jobs stay, in MONITOR_DEMO_OUTPUT (default build/demo/output).
#
# Settings: MONITOR_DEMO_BUILD_DIR names a build folder that already holds Monitor and the
# stand-ins (the acceptance test's own); without it the demo builds build/demo in release mode
# (MONITOR_JOBS caps the build's parallelism).

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
pos_ip=10.77.0.1
lan_ip=10.77.0.2
feed_host=updates.demo.test
pos_ns=mdpos$$
lan_ns=mdlan$$
version=$(sed -n 's/^project(Monitor VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
out=${MONITOR_DEMO_OUTPUT:-$root/build/demo/output}
work=
pids=()         # the stand-ins, stopped by demo_cleanup
monitor_pid=
monitor_status=

say() { printf '%s\n' "$*"; }

# True while the process runs (a process that ended but was not waited for yet does not).
running() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

not() { ! "$@"; }

# Polls (every 0.1 s, at most $1 seconds) until the command succeeds; gives up at once when it
# returns 3 (what it waits for can no longer happen).
wait_until() {
  local limit=$1 deadline status
  shift
  deadline=$((SECONDS + limit))
  while true; do
    "$@" && return 0
    status=$?
    [ "$status" -ne 3 ] || return 1
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

demo_build() {
  if [ -n "${MONITOR_DEMO_BUILD_DIR:-}" ]; then
    build_dir=$MONITOR_DEMO_BUILD_DIR
  else
    bash "$root/scripts/setup.sh"
    build_dir=$root/build/demo
    mkdir -p "$build_dir"
    say "Building Monitor and the stand-ins in $build_dir ..."
    if ! { cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMONITOR_BENCH=OFF &&
      cmake --build "$build_dir" -j "${MONITOR_JOBS:-$(nproc)}" --target monitor pos_sql_server pos_terminal \
        receipt_printer update_feed demo_report; } >"$build_dir/demo-build.log" 2>&1; then
      cat "$build_dir/demo-build.log" >&2
      say "demo: the build failed" >&2
      return 1
    fi
  fi
  bin=$build_dir/tests/demo
}

demo_cleanup() {
  local pid
  if [ -n "$monitor_pid" ] && running "$monitor_pid"; then
    kill -KILL "$monitor_pid" 2>/dev/null || true
    wait "$monitor_pid" 2>/dev/null || true
  fi
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$work" ] && [ -d "$work/mariadb" ]; then
    MONITOR_MARIADB_STATE=$work/mariadb "$root/scripts/start-mariadb.sh" stop >/dev/null 2>&1 || true
  fi
  # Whatever still runs in the two namespaces was started here (a deleted namespace would keep
  # it running unseen).
  for ns in "$pos_ns" "$lan_ns"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
  rm -rf "/etc/netns/$pos_ns"
  [ -z "$work" ] || rm -rf "$work"
  work=
  pids=()
  monitor_pid=
}

demo_network_up() {
  [ "$(id -u)" -eq 0 ] || { say "demo: needs root (network namespaces, packet capture)" >&2; return 1; }
  work=$(mktemp -d /tmp/monitor-demo.XXXXXX)
  chmod 700 "$work"
  ip netns add "$pos_ns"
  ip netns add "$lan_ns"
  ip link add "mdp$$" netns "$pos_ns" type veth peer name "mdl$$" netns "$lan_ns"
  ip -n "$pos_ns" addr add "$pos_ip/24" dev "mdp$$"
  ip -n "$lan_ns" addr add "$lan_ip/24" dev "mdl$$"
  for ns in "$pos_ns" "$lan_ns"; do
    ip -n "$ns" link set lo up
  done
  ip -n "$pos_ns" link set "mdp$$" up
  ip -n "$lan_ns" link set "mdl$$" up
  # `ip netns exec` shows these files as /etc/hosts to what runs in the POS namespace: the update
  # feed's name leads to the LAN.
  mkdir -p "/etc/netns/$pos_ns"
  printf '127.0.0.1 localhost\n%s %s\n' "$lan_ip" "$feed_host" >"/etc/netns/$pos_ns/hosts"
}

# Runs a command in the POS namespace in the foreground. Background commands are started with
# `ip netns exec` itself, which replaces itself by the command, so that $! is the command's own
# process id.
in_pos() { ip netns exec "$pos_ns" "$@"; }

# A random password of 24 hex digits.
new_password() { od -An -N12 -tx1 /dev/urandom | tr -d ' \n'; }

# MariaDB on port 3306 of the POS computer, with Monitor's two databases, their tables and a login
# for Monitor; then the deployment profile (readable by its owner only).
demo_mariadb_up() {
  local env_lines mysql_password mssql_password
  env_lines=$(in_pos env MONITOR_MARIADB_STATE="$work/mariadb" MONITOR_MARIADB_PORT=3306 \
    MONITOR_MARIADB_BIND="127.0.0.1,$pos_ip" "$root/scripts/start-mariadb.sh" start) || return 1
  eval "$env_lines"
  mysql_password=$(new_password)
  mssql_password=$(new_password)
  local sql=(mariadb --no-defaults -uroot --socket="$MONITOR_TEST_MYSQL_SOCKET")
  "${sql[@]}" <<SQL
CREATE DATABASE delivery_monitor CHARACTER SET utf8mb4;
CREATE DATABASE zarn_orders CHARACTER SET utf8mb4;
CREATE USER 'monitor'@'$pos_ip' IDENTIFIED BY '$mysql_password';
GRANT ALL PRIVILEGES ON delivery_monitor.* TO 'monitor'@'$pos_ip';
GRANT ALL PRIVILEGES ON zarn_orders.* TO 'monitor'@'$pos_ip';
SQL
  "${sql[@]}" zarn_orders <"$root/sql/zarn_orders.sql"
  "${sql[@]}" zarn_orders <"$root/sql/printer_tables.sql"
  (
    umask 077
    cat >"$work/monitor.profile" <<PROFILE
# The demonstration network's deployment profile (scripts/demo-network.sh).
mssql_host=$pos_ip
mssql_user=pos_monitor
mssql_password=$mssql_password
mssql_database=POS
mysql_address=$pos_ip
mysql_user=monitor
mysql_password=$mysql_password
printer_ip=$lan_ip
PROFILE
  )
}

# $1: a stand-in's log, $2: its process id.
stand_in_ready() {
  grep -q listening "$1" && return 0
  running "$2" || return 3
  return 1
}

# Starts a stand-in in the background (its output in $work/NAME.log) and waits until it says it
# is listening. $1: name, $2: namespace, then the command.
start_stand_in() {
  local name=$1 ns=$2
  shift 2
  ip netns exec "$ns" "$@" >"$work/$name.log" 2>&1 &
  pids+=($!)
  if ! wait_until 20 stand_in_ready "$work/$name.log" $!; then
    cat "$work/$name.log" >&2
    say "demo: $name did not start" >&2
    return 1
  fi
}

# $@: more options of the SQL Server stand-in (--new-order-every SECONDS for the soak).
demo_stand_ins_up() {
  mkdir -p "$work/sql-server" "$work/feed"
  rm -rf "$out/printer"
  start_stand_in sql-server "$pos_ns" "$bin/pos_sql_server" --address "$pos_ip" --profile "$work/monitor.profile" \
    --state "$work/sql-server" "$@"
  start_stand_in printer "$lan_ns" "$bin/receipt_printer" --address "$lan_ip" --jobs "$out/printer"
  start_stand_in feed "$lan_ns" "$bin/update_feed" --address "$lan_ip" --host "$feed_host" --version "$version" \
    --dir "$work/feed"
}

# True when Monitor holds both packet sockets with their filters: the SQL capture's (port 1433)
# and the printer capture's (port 9100).
monitor_capturing() {
  running "$monitor_pid" || return 3
  in_pos ss --packet --bpf --processes 2>/dev/null | awk -v owner="pid=$monitor_pid," '
    /^[^ \t]/ || /users:/ { ours = index($0, owner) > 0 }
    ours && /bpf filter/ { if ($0 ~ / 1433,/) sql = 1; if ($0 ~ / 9100,/) printer = 1 }
    END { exit !(sql && printer) }'
}

# Monitor from a copy in $out/app (its print archive and update staging go there), without a
# terminal, its standard error in $out/monitor.stderr.
demo_monitor_start() {
  rm -rf "$out/app"
  mkdir -p "$out/app"
  cp "$build_dir/src/bin/monitor" "$out/app/monitor"
  local environment=(PATH="$PATH" HOME="$work" MONITOR_PROFILE="$work/monitor.profile"
    MSSQL_SKIP_CERTIFICATE_VALIDATION=true MONITOR_UPDATE_FEED_HOST="$feed_host" CURL_CA_BUNDLE="$work/feed/ca.pem")
  local name
  for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
    [ -z "${!name:-}" ] || environment+=("$name=${!name}")
  done
  ip netns exec "$pos_ns" env -i "${environment[@]}" "$out/app/monitor" </dev/null >"$work/monitor.stdout" \
    2>"$out/monitor.stderr" &
  monitor_pid=$!
  monitor_started=$SECONDS
  if ! wait_until 30 monitor_capturing; then
    say "demo: Monitor did not start capturing; its standard error:" >&2
    cat "$out/monitor.stderr" >&2
    return 1
  fi
}

# SIGTERM, then its exit status in monitor_status (or "none" when it did not end within 20 s;
# demo_cleanup then kills it).
demo_monitor_stop() {
  kill -TERM "$monitor_pid" 2>/dev/null || true
  monitor_status=none
  if wait_until 20 not running "$monitor_pid"; then
    monitor_status=0
    wait "$monitor_pid" || monitor_status=$?
    monitor_pid=
  fi
}

# Stops Monitor and says how: status 0 and nothing on standard error is a clean stop; anything
# else is shown, and the function fails.
stop_and_report_monitor() {
  demo_monitor_stop
  say ""
  say "== Monitor"
  if [ "$monitor_status" = 0 ] && [ ! -s "$out/monitor.stderr" ]; then
    say "  stopped on SIGTERM after $((SECONDS - monitor_started)) s: exit status 0, nothing on standard error"
    return 0
  fi
  say "  !! stopped with exit status $monitor_status; its standard error:"
  sed 's/^/     /' "$out/monitor.stderr"
  return 1
}

# The demo report's arguments for this network.
report_args() {
  printf '%s\n' --app "$out/app" --printer-jobs "$out/printer" --sql-server "$work/sql-server" \
    --feed "$work/feed" --terminal-log "$work/terminal.log" --version "$version"
}

# The POS's orders and receipts (pos_terminal; $@: its soak options).
run_pos() {
  in_pos "$bin/pos_terminal" --server "$pos_ip" --printer "$lan_ip" --profile "$work/monitor.profile" \
    --terminal-netns "$lan_ns" --log "$work/terminal.log" "$@"
}

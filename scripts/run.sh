#!/usr/bin/env bash
# Builds Monitor in release mode, starts a local MariaDB on 127.0.0.1 port 3306 (the port Monitor
# always uses) with the project's databases, writes a local deployment profile beside the
# executable when there is none, and runs Monitor in the foreground. MONITOR_PROFILE names another
# profile instead. Stop Monitor with Ctrl-C; the MariaDB server keeps running until it is stopped
# with the command printed at start.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMONITOR_BENCH=OFF >/dev/null
cmake --build build/release --target monitor -j "${MONITOR_JOBS:-$(nproc)}"

export MONITOR_MARIADB_STATE="$root/build/run-mariadb-state"
export MONITOR_MARIADB_PORT=3306
# An assignment, so that a failed start ends this script here.
server_env=$(scripts/start-mariadb.sh start)
eval "$server_env"

mysql_cli=(mariadb --no-defaults -uroot --socket="$MONITOR_TEST_MYSQL_SOCKET")
"${mysql_cli[@]}" -e "CREATE DATABASE IF NOT EXISTS delivery_monitor CHARACTER SET utf8mb4; CREATE DATABASE IF NOT EXISTS zarn_orders CHARACTER SET utf8mb4"
for f in sql/*.sql; do
  [ -e "$f" ] || continue
  "${mysql_cli[@]}" zarn_orders < "$f"
done

executable=build/release/src/bin/monitor
profile=${MONITOR_PROFILE:-$root/$(dirname "$executable")/monitor.profile}
if [ ! -e "$profile" ]; then
  # The profile holds passwords: readable by its owner only.
  (
    umask 077
    cat > "$profile" <<PROFILE
# Local development profile written by scripts/run.sh.
mssql_host=127.0.0.1
mssql_user=sa
mssql_password=local-development
mssql_database=POS
mysql_address=127.0.0.1
mysql_user=$MONITOR_TEST_MYSQL_USER
mysql_password=$MONITOR_TEST_MYSQL_PASSWORD
printer_ip=127.0.0.1
PROFILE
  )
  echo "run: wrote the deployment profile $profile"
elif [ -z "${MONITOR_PROFILE:-}" ]; then
  chmod go= "$profile"  # an older run.sh left it readable by everyone
fi
echo "run: profile $profile; MariaDB on 127.0.0.1:3306"
echo "run: stop that MariaDB with: MONITOR_MARIADB_STATE=$MONITOR_MARIADB_STATE scripts/start-mariadb.sh stop"
exec "$executable" "$@"

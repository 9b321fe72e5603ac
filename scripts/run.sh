#!/usr/bin/env bash
# Builds Monitor in release mode, starts a local MariaDB on port 3306 with the project's
# databases, writes a local deployment profile and runs Monitor in the foreground.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMONITOR_BENCH=OFF >/dev/null
cmake --build build/release --target monitor -j "$(nproc)"

export MONITOR_MARIADB_STATE="$root/build/run-mariadb-state"
export MONITOR_MARIADB_PORT=3306
eval "$(scripts/start-mariadb.sh start)"

mysql_cli=(mariadb --no-defaults -uroot --socket="$MONITOR_TEST_MYSQL_SOCKET")
"${mysql_cli[@]}" -e "CREATE DATABASE IF NOT EXISTS delivery_monitor CHARACTER SET utf8mb4; CREATE DATABASE IF NOT EXISTS zarn_orders CHARACTER SET utf8mb4"
for f in sql/*.sql; do
  [ -e "$f" ] || continue
  "${mysql_cli[@]}" zarn_orders < "$f"
done

profile="$root/build/release/monitor.profile"
if [ ! -f "$profile" ]; then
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
fi
export MONITOR_PROFILE="$profile"
echo "Monitor: profile $profile; MariaDB on 127.0.0.1:3306 (stop it with MONITOR_MARIADB_STATE=$MONITOR_MARIADB_STATE scripts/start-mariadb.sh stop)"
exec build/release/src/bin/monitor "$@"

#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them (all, or those whose name matches $1).
# Figures are printed; nothing here passes or fails on speed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DMONITOR_BENCH=ON >/dev/null
cmake --build build/bench -j "${MONITOR_JOBS:-$(nproc)}"

export MONITOR_MARIADB_STATE="$root/build/bench-mariadb-state"
server_env=$(scripts/start-mariadb.sh start)  # an assignment, so that a failed start ends the script
eval "$server_env"
trap 'scripts/start-mariadb.sh stop >/dev/null 2>&1 || true' EXIT

for b in build/bench/bench/*_bench; do
  [ -x "$b" ] || continue
  case "$(basename "$b")" in *${1:-}*) ;; *) continue ;; esac
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done

#!/usr/bin/env bash
# Builds Monitor twice (normal, and with AddressSanitizer + UBSan), starts a private MariaDB and
# runs the whole test suite on both builds; then cross-builds the Windows subset and runs its tests
# under wine. Exits non-zero on any failure.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${MONITOR_JOBS:-$(nproc)}  # MONITOR_JOBS caps the build and test parallelism

bash scripts/setup.sh

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMONITOR_BENCH=ON >/dev/null
cmake --build build/test -j "$jobs"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMONITOR_SANITIZE=ON -DMONITOR_BENCH=OFF >/dev/null
cmake --build build/asan -j "$jobs"

export MONITOR_MARIADB_STATE="$root/build/mariadb-state"
scripts/start-mariadb.sh stop >/dev/null 2>&1 || true
eval "$(scripts/start-mariadb.sh start)"
trap 'scripts/start-mariadb.sh stop >/dev/null 2>&1 || true' EXIT

export MONITOR_SOURCE_DIR="$root"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0

status=0
echo "== tests (normal build)"
ctest --test-dir build/test -j "$jobs" --output-on-failure || status=1
echo "== tests (AddressSanitizer + UBSan build)"
ctest --test-dir build/asan -j "$jobs" --output-on-failure || status=1

# --- Windows: cross build, its unit tests and the tray smoke test under wine (scripts/test-windows.sh)
echo "== Windows build and tests (mingw-w64, wine, Xvfb)"
windows_status=0
bash scripts/test-windows.sh || windows_status=$?
case $windows_status in
  0) ;;
  77) echo "== Windows tests skipped: wine cannot run here (reason above)" ;;
  *) status=1 ;;
esac
# --- end Windows

exit $status

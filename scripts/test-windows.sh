#!/usr/bin/env bash
# The Windows part of the test suite: cross-builds the Windows subset with mingw-w64 (build/win),
# then runs its unit tests and the tray smoke test under wine, on one private Xvfb display and in
# one private wine prefix that lives only for this run. When wine or Xvfb cannot start, it says so
# and exits 77 (skipped); any test failure exits 1.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${MONITOR_JOBS:-$(nproc)}
build="$root/build/win"

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"

skip() {
  echo "SKIPPED: Windows tests under wine: $*" >&2
  exit 77
}
command -v wine >/dev/null || skip "wine is not installed"
command -v Xvfb >/dev/null || skip "Xvfb is not installed"

prefix=$(mktemp -d "$root/build/wine-prefix.XXXXXX")
xvfb_pid=
cleanup() {
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$prefix" "$prefix.boot.log"
}
trap cleanup EXIT

# A display of our own: Xvfb picks a free number and writes it to the descriptor.
display_file="$prefix.display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$display_file" ] && break
  sleep 0.1
done
display=$(head -n1 "$display_file" 2>/dev/null || true)
rm -f "$display_file"
[ -n "$display" ] || skip "Xvfb did not start"

export DISPLAY=":$display" WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko install prompts; TZ would reach the Windows environment as a foreign rule.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset TZ

# The prefix's first start (about 10 to 20 s and 700 MB), tried twice; one wine server serves the
# whole run instead of one per test process.
booted=
for _ in 1 2; do
  if wineserver -p && timeout 300 wine wineboot --init >"$prefix.boot.log" 2>&1; then
    booted=1
    break
  fi
  wineserver -k >/dev/null 2>&1 || true
  find "$prefix" -mindepth 1 -delete
done
if [ -z "$booted" ]; then
  tail -n 20 "$prefix.boot.log" >&2
  skip "wine could not create its prefix"
fi
rm -f "$prefix.boot.log"
# Windows drawn by wine itself, not handed to a window manager (Xvfb has none, and waiting for one
# costs two seconds a window).
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1

status=0
echo "== Windows unit tests (wine)"
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 120 || status=1

echo "== Windows tray smoke test (wine, Xvfb)"
smoke="$build/smoke"
rm -rf "$smoke"
mkdir -p "$smoke"
if (cd "$smoke" && timeout 120 wine "$build/tests/windows_tray/win32_tray_smoke.exe" >smoke.log 2>&1); then
  grep -v '^ok: ' "$smoke/smoke.log" | grep -E 'FAIL|passed' || true
else
  cat "$smoke/smoke.log"
  status=1
fi
echo "   output and screenshot: $smoke (smoke.log, viewer.png)"
exit $status

#!/usr/bin/env bash
# Builds Monitor twice (normal, and with AddressSanitizer + UBSan), starts a private MariaDB and
# runs the whole test suite on both builds; then cross-builds the Windows subset and runs its tests
# under wine. Each step writes its output to build/logs/ and shows it only when it fails; the run
# ends with one line per step, and its status is non-zero when any step failed.
#
# Adding a step: `run_step NAME COMMAND [ARGS...]` runs the command (a function of this script or a
# program) as the step NAME with `set -e` in force: exit status 0 is passed, 77 skipped (the last
# line of its output says why), anything else failed. A step may write a short detail line for the
# summary to "$STEP_DETAIL". `skip_step NAME REASON` records a step that cannot run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${MONITOR_JOBS:-$(nproc)}  # MONITOR_JOBS caps the build and test parallelism
logs="$root/build/logs"

step_names=()
step_results=()
failed_steps=0

record_step() {
  step_names+=("$1")
  step_results+=("$2")
  echo "   $2"
}

run_step() {
  local name=$1 log status started=$SECONDS detail result
  shift
  log="$logs/$(echo "$name" | tr -cs 'A-Za-z0-9' '-' | sed 's/-$//').log"
  export STEP_DETAIL="$log.detail"
  rm -f "$STEP_DETAIL"
  echo "== $name"
  set +e
  (set -e; "$@") >"$log" 2>&1
  status=$?
  set -e
  detail=$(cat "$STEP_DETAIL" 2>/dev/null || true)
  rm -f "$STEP_DETAIL"
  result="$((SECONDS - started)) s${detail:+; $detail}"
  case $status in
    0) record_step "$name" "passed ($result)" ;;
    77) record_step "$name" "skipped ($result): $(tail -n 1 "$log")" ;;
    *)
      # The failing step's output, without the lines of the steps that went well.
      grep -vE '^\[[0-9]+/[0-9]+\] |^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed ' "$log" || true
      failed_steps=$((failed_steps + 1))
      record_step "$name" "FAILED ($result); its whole output: $log"
      ;;
  esac
}

skip_step() {
  echo "== $1"
  record_step "$1" "skipped: $2"
}

# True when the named step passed.
step_passed() {
  local i
  for i in "${!step_names[@]}"; do
    if [ "${step_names[$i]}" = "$1" ]; then [[ ${step_results[$i]} == passed* ]]; return; fi
  done
  return 1
}

print_summary() {
  local i
  echo
  echo "== summary"
  for i in "${!step_names[@]}"; do
    printf '%-32s %s\n' "${step_names[$i]}" "${step_results[$i]}"
  done
}

# build DIR CMAKE_OPTIONS...
build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$dir" -j "$jobs"
}

# run_tests DIR: every test of one build; the detail counts them.
run_tests() {
  local dir=$1 junit status=0 total failures skipped
  junit="$logs/$(basename "$dir")-tests.xml"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --output-junit "$junit" || status=$?
  if [ -f "$junit" ]; then
    total=$(sed -n 's/^[[:space:]]*tests="\([0-9]*\)".*/\1/p' "$junit" | head -n 1)
    failures=$(sed -n 's/^[[:space:]]*failures="\([0-9]*\)".*/\1/p' "$junit" | head -n 1)
    skipped=$(sed -n 's/^[[:space:]]*skipped="\([0-9]*\)".*/\1/p' "$junit" | head -n 1)
    echo "$((total - failures - skipped)) passed, $failures failed, $skipped skipped" >"$STEP_DETAIL"
  fi
  return $status
}

start_mariadb() {
  scripts/start-mariadb.sh stop
  scripts/start-mariadb.sh start >"$MONITOR_MARIADB_STATE.env"
}

bash scripts/setup.sh
mkdir -p "$logs"
rm -f "$logs"/*

run_step "build: normal" build build/test -DMONITOR_BENCH=ON
run_step "build: ASan+UBSan" build build/asan -DMONITOR_SANITIZE=ON -DMONITOR_BENCH=OFF

export MONITOR_MARIADB_STATE="$root/build/mariadb-state"
trap 'scripts/start-mariadb.sh stop >/dev/null 2>&1 || true; rm -f "$MONITOR_MARIADB_STATE.env"' EXIT
run_step "MariaDB for the tests" start_mariadb
if step_passed "MariaDB for the tests"; then
  # shellcheck disable=SC1090
  . "$MONITOR_MARIADB_STATE.env"
fi

export MONITOR_SOURCE_DIR="$root"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0

for build_name in "normal:build/test" "ASan+UBSan:build/asan"; do
  label=${build_name%%:*}
  dir=${build_name#*:}
  if step_passed "build: $label"; then
    run_step "tests: $label" run_tests "$dir"
  else
    skip_step "tests: $label" "the build failed"
  fi
done

# Fuzzing: every reader of outside bytes over its kept corpus (seeds and past findings), then a
# few seconds of new inputs each; any crash, leak, time-out or memory above its limit fails.
run_step "fuzz: corpora and 10 s each" bash scripts/fuzz.sh --check 10

# Windows: the cross build, its unit tests and the tray smoke test under wine (skipped, with the
# reason, when wine cannot start here).
run_step "Windows build and tests (wine)" bash scripts/test-windows.sh

print_summary
[ "$failed_steps" -eq 0 ]

#!/usr/bin/env bash
# Coverage-guided fuzzing of the readers of outside bytes (libFuzzer, clang, ASan + UBSan).
#
#   scripts/fuzz.sh [TARGET|all] [SECONDS]   fuzz one target or every target for SECONDS each
#                                            (default all, 60 s), several targets at once
#   scripts/fuzz.sh --check [SECONDS]        what CI runs: every target over its seed corpus, then
#                                            SECONDS (default 10) of fuzzing each; fails on any finding
#
# Targets, their memory limit, input size limit and per-input time-out are listed in fuzz/targets.txt.
# Seeds live in fuzz/corpus/TARGET (kept in git; a finding, once fixed, is added there as a
# regression case) and dictionaries in fuzz/dict/TARGET.dict. New inputs go to
# build/fuzz-corpus/TARGET, findings to build/fuzz-findings/TARGET/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
  which=all
  seconds=${1:-10}
else
  which=${1:-all}
  seconds=${2:-60}
fi
jobs=${MONITOR_JOBS:-$(nproc)}

build=build/fuzz
targets=()
while read -r name rss max_len timeout; do
  case $name in ''|'#'*) continue ;; esac
  if [ "$which" = all ] || [ "$which" = "$name" ]; then targets+=("$name:$rss:$max_len:$timeout"); fi
done < fuzz/targets.txt
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no target named $which (see fuzz/targets.txt)" >&2
  exit 2
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMONITOR_FUZZ=ON >/dev/null
binaries=()
for t in "${targets[@]}"; do binaries+=("fuzz_${t%%:*}"); done
cmake --build "$build" -j "$jobs" --target "${binaries[@]}" >/dev/null

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Runs one target; its log goes to build/fuzz-findings/TARGET/log.
run_target() {
  local name=$1 rss=$2 max_len=$3 timeout=$4
  local bin=$build/fuzz/fuzz_$name seeds=fuzz/corpus/$name work=build/fuzz-corpus/$name out=build/fuzz-findings/$name
  mkdir -p "$work" "$out"
  local dict=()
  [ -f "fuzz/dict/$name.dict" ] && dict=(-dict="fuzz/dict/$name.dict")
  local common=(-rss_limit_mb="$rss" -malloc_limit_mb="$rss" -max_len="$max_len" -timeout="$timeout"
                -artifact_prefix="$out/" -print_final_stats=1 "${dict[@]}")
  {
    # Every seed and every kept regression input first, then new inputs.
    "$bin" "${common[@]}" -runs=0 "$seeds" &&
    "$bin" "${common[@]}" -max_total_time="$seconds" "$work" "$seeds"
  } >"$out/log" 2>&1
}

status=0
pids=()
names=()
for t in "${targets[@]}"; do
  IFS=: read -r name rss max_len timeout <<<"$t"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$name" "$rss" "$max_len" "$timeout" &
  pids+=($!)
  names+=("$name")
done
for i in "${!pids[@]}"; do
  name=${names[$i]}
  log=build/fuzz-findings/$name/log
  edges=$(grep -ao 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2 || true)
  if wait "${pids[$i]}"; then
    printf 'fuzz %-20s passed (%s edges)\n' "$name" "${edges:-?}"
  else
    status=1
    printf 'fuzz %-20s FAILED: see %s\n' "$name" "$log"
    grep -aE '==ERROR|== ERROR|SUMMARY|property failed|Test unit written' "$log" | head -n 5 | sed 's/^/    /' || true
  fi
done
if [ $check -eq 1 ]; then
  [ $status -ne 0 ] && echo "fuzz: a finding above; add its input to fuzz/corpus/<target> once fixed" >&2
  [ -n "${STEP_DETAIL:-}" ] && echo "${#targets[@]} targets" >"$STEP_DETAIL"
fi
exit $status

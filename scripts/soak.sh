#!/usr/bin/env bash
# Monitor's footprint over time, in the demonstration network (scripts/demo-network.sh; run as
# root, by hand: it takes a quarter of an hour and never runs in CI).
#
#   scripts/soak.sh [idle|traffic|both]      (default both: idle first, then traffic)
#
# idle:    no POS traffic for MONITOR_IDLE_MINUTES (default 5); the mirror still polls every 15 s.
# traffic: MONITOR_SOAK_MINUTES (default 10) of POS-like traffic: an order every 5 s (counter,
#          delivery, dine-in and web in turn), ordinary SQL each second between them, a receipt per
#          order, and a new order in the POS database every 30 s for the mirror's passes; then
#          every order and job is looked for (demo_report --soak).
# Monitor's CPU time and resident memory are sampled each second (samples in build/soak/); the
# average, the largest and the final figures are printed, the resident memory also without the
# packet-capture rings that the kernel maps into the process. The goals (idle: under 1% of one core
# and 40 MB; traffic: under 5% of one core, memory growth after the first minute under 5 MB,
# nothing lost) are printed beside them; the script itself passes or fails only on lost work or an
# unclean stop.
set -euo pipefail

. "$(dirname "$0")/demo-network.sh"
trap demo_cleanup EXIT
trap 'exit 130' INT TERM HUP

mode=${1:-both}
case $mode in idle | traffic | both) ;; *) echo "usage: $0 [idle|traffic|both]" >&2; exit 2 ;; esac
idle_minutes=${MONITOR_IDLE_MINUTES:-5}
soak_minutes=${MONITOR_SOAK_MINUTES:-10}
samples_dir=$root/build/soak
ticks=$(getconf CLK_TCK)

# Appends "seconds cpu_ticks rss_kb ring_kb" for Monitor once a second to $1 until $2 seconds have
# passed (or Monitor ends). ring_kb: the part of the resident memory that is the kernel's packet
# capture rings mapped into the process (the "socket:" mappings), which the capture's kernel
# buffers decide.
sample() {
  local file=$1 until=$((SECONDS + $2)) start=$SECONDS cpu rss ring
  : >"$file"
  while [ "$SECONDS" -lt "$until" ] && running "$monitor_pid"; do
    # After the state field, utime and stime are the 12th and 13th fields.
    cpu=$(sed 's/.*) //' "/proc/$monitor_pid/stat" | awk '{ print $12 + $13 }')
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$monitor_pid/status")
    ring=$(awk '/^[0-9a-f]+-[0-9a-f]+ / { socket = ($6 ~ /^socket:/) } socket && /^Rss:/ { kb += $2 }
      END { print kb + 0 }' "/proc/$monitor_pid/smaps")
    echo "$((SECONDS - start)) $cpu $rss $ring" >>"$file"
    sleep 1
  done
}

# Prints the figures of a sample file; $2: the seconds after which memory growth is counted.
figures() {
  awk -v ticks="$ticks" -v settle="$2" '
    NR == 1 { t0 = $1; c0 = $2 }
    NR > 1 && $1 > pt { rate = ($2 - pc) / ticks / ($1 - pt) * 100; if (rate > peak) peak = rate }
    { pt = $1; pc = $2; own = $3 - $4
      if ($3 > maxrss) maxrss = $3; if (own > maxown) maxown = own
      if (NR == 1) { first = $3; firstown = own }
      last = $3; lastown = own; ring = $4
      if ($1 >= settle && !settled) { settled = $3; settledown = own } }
    END {
      if (!settled) { settled = first; settledown = firstown }
      cpu = (pt > t0) ? (pc - c0) / ticks / (pt - t0) * 100 : 0
      printf "  CPU: %.2f%% of one core on average over %d s, %.1f%% in the busiest second\n", cpu, pt - t0, peak
      printf "  resident: %.1f MB at the start, %.1f MB at %d s, %.1f MB largest, %.1f MB at the end\n",
        first / 1024, settled / 1024, settle, maxrss / 1024, last / 1024
      printf "    of which the packet-capture rings: %.1f MB; without them %.1f MB at %d s, %.1f MB largest, %.1f MB at the end\n",
        ring / 1024, settledown / 1024, settle, maxown / 1024, lastown / 1024
      printf "  growth after %d s: %.1f MB to the largest, %.1f MB to the end\n", settle, (maxrss - settled) / 1024,
        (last - settled) / 1024
    }' "$1"
}

# Brings up the network and Monitor ($@: options of the SQL Server stand-in) and waits for the
# mirror's first pass.
start_phase() {
  demo_network_up
  demo_mariadb_up
  demo_stand_ins_up "$@"
  demo_monitor_start
  mapfile -t report < <(report_args)
  in_pos "$bin/demo_report" "${report[@]}" --wait-for-mirror --deadline 60 >/dev/null
}

# Stops Monitor and the network; a stop that is not clean fails the run.
end_phase() {
  stop_and_report_monitor || status=1
  demo_cleanup
}

demo_build
mkdir -p "$out" "$samples_dir"
status=0
if [ "$mode" != traffic ]; then
  start_phase
  say ""
  say "== Idle: $idle_minutes min without POS traffic, the mirror polling every 15 s (sampling each second) ..."
  sample "$samples_dir/idle.tsv" $((idle_minutes * 60))
  figures "$samples_dir/idle.tsv" 60
  say "  (goal: under 1% of one core and under 40 MB)"
  end_phase
fi
if [ "$mode" != idle ]; then
  start_phase --new-order-every 30
  say ""
  say "== Traffic: $soak_minutes min of POS-like traffic (sampling each second) ..."
  sample "$samples_dir/traffic.tsv" $((soak_minutes * 60 + 5)) &
  sampler=$!
  run_pos --soak-minutes "$soak_minutes" --order-every 5
  wait "$sampler"
  figures "$samples_dir/traffic.tsv" 60
  say "  (goal: under 5% of one core; growth after the first minute under 5 MB)"
  in_pos "$bin/demo_report" "${report[@]}" --soak --deadline 60 || status=1
  end_phase
fi
say ""
say "Samples (seconds, CPU ticks, resident KiB, of which packet rings KiB): $samples_dir"
exit "$status"

#!/usr/bin/env bash
# Monitor at work without a POS (run as root): builds Monitor and the project's stand-ins, makes a
# small restaurant network in two network namespaces (scripts/demo-network.sh: the POS computer
# with Monitor, the POS's SQL Server and a MariaDB; the LAN with the receipt printer and the update
# feed), lets the POS send counter, delivery, dine-in and web orders and print their receipts,
# requests one reprint, and prints what Monitor made of it. Everything it made is removed at the
# end, also when interrupted, except Monitor's folder with its print archive and the printer's jobs
# (build/demo/output, or MONITOR_DEMO_OUTPUT). The exit status is 0 when every result was there
# and Monitor stopped cleanly (status 0, nothing on standard error).
set -euo pipefail

. "$(dirname "$0")/demo-network.sh"
trap demo_cleanup EXIT
trap 'exit 130' INT TERM HUP

demo_build
demo_network_up
demo_mariadb_up
demo_stand_ins_up
mkdir -p "$out"
demo_monitor_start

cat <<TEXT

== The demonstration network
  POS computer (namespace $pos_ns, $pos_ip): Monitor ($out/app/monitor),
      the POS's SQL Server on port 1433 (a stand-in with a small POS database), MariaDB on port 3306
  restaurant LAN (namespace $lan_ns, $lan_ip): the POS terminal's SQL session, the receipt printer
      on port 9100, the update feed https://$feed_host on port 443
  Monitor is capturing (SQL Server traffic and print jobs); its first mirror pass is under way.
TEXT

mapfile -t report < <(report_args)
in_pos "$bin/demo_report" "${report[@]}" --wait-for-mirror --deadline 60
run_pos
status=0
in_pos "$bin/demo_report" "${report[@]}" --deadline 90 || status=1

stop_and_report_monitor || status=1
say ""
say "Monitor's folder with its print archive, and the printer's jobs, stay in $out."
exit "$status"

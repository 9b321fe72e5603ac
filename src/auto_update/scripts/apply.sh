#!/bin/sh
# Monitor update helper. Started by the running monitor once the check has staged a verified
# executable; it outlives the monitor. It checks the stage, the payload and its parent, writes the
# readiness marker (the monitor then shuts down), waits for the parent to end, swaps the
# executable keeping the old one as the backup, starts the new version and waits up to 90
# seconds for its health marker. Without confirmation it puts the backup back and starts it.
# Once the readiness marker exists every path ends with a monitor started again.
#
# Parameters: -ParentId PID -TargetPath FILE -StageDirectory FOLDER -ExpectedVersion X.Y.Z
#             -ExpectedHash SHA256
# Nobody reads its output or exit code; the monitor watches for the readiness marker and for
# the helper's end.

LC_ALL=C
export LC_ALL
set -f

ParentId=
TargetPath=
StageDirectory=
ExpectedVersion=
ExpectedHash=
given=
while [ "$#" -gt 0 ]; do
  case $1 in
    -ParentId | -TargetPath | -StageDirectory | -ExpectedVersion | -ExpectedHash)
      [ "$#" -ge 2 ] && [ -n "$2" ] || exit 1
      case $1 in
        -ParentId) ParentId=$2 ;;
        -TargetPath) TargetPath=$2 ;;
        -StageDirectory) StageDirectory=$2 ;;
        -ExpectedVersion) ExpectedVersion=$2 ;;
        -ExpectedHash) ExpectedHash=$2 ;;
      esac
      given="$given ${1#-} "
      shift 2
      ;;
    *) exit 1 ;;
  esac
done
for name in ParentId TargetPath StageDirectory ExpectedVersion ExpectedHash; do
  case $given in *" $name "*) ;; *) exit 1 ;; esac
done

Target=$(realpath -m -- "$TargetPath") || exit 1
AppDirectory=${Target%/*}
Stage=$(realpath -m -- "$StageDirectory") || exit 1
UpdatesRoot="$AppDirectory/.updates/"
Candidate="$Stage/monitor"
Backup="$AppDirectory/monitor.update-backup"
HealthFile="$Stage/health.txt"
ReadyFile="$Stage/helper-ready"
FailedCopy="$Stage/failed-monitor"
Token=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')

ParentStart=
ParentEnded=0
Installed=0
NewPid=
ReadyWritten=0
Failure=

stage_is_ours() {
  case $Stage in "$UpdatesRoot"?*) return 0 ;; esac
  return 1
}

is_version() {
  case $1 in '' | *[!0-9.]* | .* | *. | *..*) return 1 ;; esac
  dots=$(printf '%s' "$1" | tr -cd .)
  [ "${#dots}" -eq 2 ]
}

is_sha256() {
  case $1 in *[!0-9A-Fa-f]*) return 1 ;; esac
  [ "${#1}" -eq 64 ]
}

# "STATE STARTTIME" of process $1 from /proc; fails when there is no such process.
process_state() {
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$stat" ] || return 1
  # shellcheck disable=SC2086 # the fields after the command name, split
  set -- ${stat##*) }
  [ "$#" -ge 20 ] || return 1
  printf '%s %s\n' "$1" "${20}"
}

# True while the parent runs: the same id, the same start time, not yet ended.
parent_running() {
  state=$(process_state "$ParentId") || return 1
  # shellcheck disable=SC2086
  set -- $state
  [ "$2" = "$ParentStart" ] || return 1
  case $1 in Z | X | x) return 1 ;; esac
}

# True while our child $1 runs (it stays a zombie until it is waited for).
child_running() {
  state=$(process_state "$1") || return 1
  case ${state%% *} in Z | X | x) return 1 ;; esac
}

# Starts program $1 with flag $2 in the application folder, without a shell; with $3 = health
# it gets the two health variables, otherwise neither. Sets NewPid.
start_monitor() {
  if [ "${3-}" = health ]; then
    (
      cd "$AppDirectory" || exit 127
      MONITOR_UPDATE_HEALTH_FILE=$HealthFile
      MONITOR_UPDATE_HEALTH_TOKEN=$Token
      export MONITOR_UPDATE_HEALTH_FILE MONITOR_UPDATE_HEALTH_TOKEN
      exec "$1" "$2"
    ) </dev/null >/dev/null 2>&1 &
  else
    (
      cd "$AppDirectory" || exit 127
      unset MONITOR_UPDATE_HEALTH_FILE MONITOR_UPDATE_HEALTH_TOKEN
      exec "$1" "$2"
    ) </dev/null >/dev/null 2>&1 &
  fi
  NewPid=$!
}

# One replace of the target by $1 that keeps the target's present file as $2, through hard links
# and renames: the target always names a whole executable.
replace_target() {
  ln -f -- "$Target" "$2" 2>/dev/null && ln -f -- "$1" "$Target" 2>/dev/null
}

main_sequence() {
  if ! stage_is_ours || [ "${Target##*/}" != monitor ]; then
    Failure="Unexpected update staging or executable path."
    return 1
  fi

  verified=0
  if is_sha256 "$ExpectedHash" && is_version "$ExpectedVersion" && [ -f "$Candidate" ]; then
    actual=$(sha256sum -- "$Candidate" 2>/dev/null | cut -d ' ' -f 1)
    [ -n "$actual" ] && [ "$actual" = "$(printf '%s' "$ExpectedHash" | tr 'A-F' 'a-f')" ] && verified=1
  fi
  if [ "$verified" != 1 ]; then
    Failure="Update payload verification failed before replacement."
    return 1
  fi

  # The parent is known by id and start time from here on, so a reused id cannot redirect the wait.
  case $ParentId in '' | *[!0-9]*) Failure="Invalid parent process id." && return 1 ;; esac
  first=$(process_state "$ParentId") || { Failure="Cannot find a process with the process identifier $ParentId." && return 1; }
  ParentStart=${first#* }
  exe=$(readlink -- "/proc/$ParentId/exe" 2>/dev/null)
  if [ "$exe" != "$Target" ] || ! parent_running; then
    Failure="The update parent is not the installed monitor executable."
    return 1
  fi

  # The marker appears whole or not at all; from here on the monitor shuts itself down.
  printf 'ready' >"$ReadyFile.tmp" 2>/dev/null && mv -f -- "$ReadyFile.tmp" "$ReadyFile" 2>/dev/null
  if [ ! -e "$ReadyFile" ]; then
    rm -f -- "$ReadyFile.tmp"
    Failure="The readiness marker could not be written."
    return 1
  fi
  ReadyWritten=1

  while parent_running; do sleep 0.1; done
  ParentEnded=1

  chmod --reference="$Target" -- "$Candidate" 2>/dev/null || chmod 755 -- "$Candidate" 2>/dev/null
  try=1
  until replace_target "$Candidate" "$Backup"; do
    if [ "$try" -ge 30 ]; then
      Failure="The executable could not be replaced."
      return 1
    fi
    try=$((try + 1))
    sleep 0.5
  done
  Installed=1

  start_monitor "$Target" --monitor-update-restarted health
  expected="$ExpectedVersion|$Token"
  limit=$(($(date -u +%s) + 90))
  while [ "$(date -u +%s)" -lt "$limit" ] && child_running "$NewPid"; do
    if [ -f "$HealthFile" ] && printf '%s' "$expected" | cmp -s - "$HealthFile"; then
      return 0
    fi
    sleep 0.25
  done
  Failure="The updated monitor did not confirm startup."
  return 1
}

if ! main_sequence; then
  if [ "$Installed" = 1 ]; then
    if [ -n "$NewPid" ]; then
      kill -9 "$NewPid" 2>/dev/null
      wait "$NewPid" 2>/dev/null
    fi
    restored=0
    try=1
    while :; do
      ln -f -- "$Target" "$FailedCopy" 2>/dev/null
      if ln -f -- "$Backup" "$Target" 2>/dev/null; then
        restored=1
        break
      fi
      [ "$try" -ge 30 ] && break
      try=$((try + 1))
      sleep 0.5
    done
    # The backup is never discarded; when it cannot go back in place it is started where it is.
    if [ "$restored" = 1 ]; then
      start_monitor "$Target" --monitor-update-rolled-back
    else
      start_monitor "$Backup" --monitor-update-rolled-back
    fi
  elif [ "$ReadyWritten" = 1 ]; then
    # The monitor has seen the marker and ends, with its executable untouched: start it again.
    if [ "$ParentEnded" != 1 ]; then
      while parent_running; do sleep 0.1; done
    fi
    start_monitor "$Target" --monitor-update-replace-failed
  fi
fi

[ -z "$Failure" ] || printf '%s\n' "$Failure" >&2
if stage_is_ours; then
  case ${Stage##*/} in pending-*) rm -rf -- "$Stage" 2>/dev/null ;; esac
fi
exit 0

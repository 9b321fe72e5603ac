#!/usr/bin/env bash
# Installs every Debian package Monitor needs to build, run and test, and every tool the scripts
# and tests call (python3 and ss by start-mariadb.sh, ip, unshare and setpriv by the tests).
# Idempotent; run as root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev libpcre2-dev
  libpcap-dev libmariadb-dev mariadb-server mariadb-client
  libre2-dev nlohmann-json3-dev libasio-dev libcurl4-openssl-dev libssl-dev
  zlib1g-dev libpng-dev libhowardhinnant-date-dev tzdata
  unixodbc-dev unixodbc tdsodbc freetds-bin
  iproute2 tcpdump openssl procps util-linux python3 curl jq
  # Fuzzing: clang with libFuzzer and its sanitizers
  clang libfuzzer-14-dev
  # The Windows build: the cross compiler (posix thread model), wine to run it, Xvfb for its windows
  g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages (${missing[*]}); run as root to install them" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=900 update -qq
  apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Wendrake need.
# As root it installs what is missing; as anyone else it prints the apt-get line and fails.
# It waits for the package manager rather than failing: runs of this script started side
# by side (two makes) take turns, and apt-get waits for another apt or dpkg run.
set -euo pipefail

packages=(cmake ninja-build g++ clang make pkg-config libsqlite3-dev sqlite3
          libgtest-dev libgmock-dev libbenchmark-dev libattr1-dev curl python3
          libncurses-dev tmux nginx vsftpd gophernicus dpkg-dev lintian
          # TLS and password hashing, and the real programs the tests prove them with
          libssl-dev libcrypt-dev openssl pebble certbot testssl.sh wget
          # fronts, monitoring and today's CGI programs, started by the tests
          haproxy socat iproute2 prometheus git gitweb cgit php-cgi awstats chromium
          fonts-dejavu-core slowhttptest)

# How long a run waits for the package manager (another apt or dpkg run, or another run
# of this script): an unattended upgrade or a first installation takes minutes.
wait_seconds=900
# The turn of this script's runs: held from the check to the end of the installation, so
# that one run's policy-rc.d is never taken away under another's installation.
turn_lock=/run/lock/wendrake-install-deps.lock

# The packages not installed yet. dpkg-query reads the status that dpkg replaces whole, so
# another run in progress shows a package it installs as missing, never a torn file; it is
# then installed, or found installed, once apt-get has its turn.
MissingPackages() {
  local package
  for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      printf '%s\n' "$package"
    fi
  done
}

# AptGet ARGUMENTS: apt-get, waiting for dpkg's lock (DPkg::Lock::Timeout) and trying
# again while another run holds a lock that option does not cover (the package lists'
# of "apt-get update", the download directory's), until the same deadline.
AptGet() {
  local deadline=$((SECONDS + wait_seconds)) log status
  log=$(mktemp)
  while :; do
    status=0
    # Whatever apt-get starts must not hold this script's turn (descriptor 9).
    LC_ALL=C apt-get -o DPkg::Lock::Timeout="$wait_seconds" "$@" 9>&- 2>&1 | tee "$log" || status=$?
    [ "$status" -eq 0 ] && break
    if ! grep -q '^E: Could not get lock' "$log" || [ "$SECONDS" -ge "$deadline" ]; then break; fi
    echo "waiting for another package manager run to end"
    sleep 5
  done
  rm -f "$log"
  return "$status"
}

mapfile -t missing < <(MissingPackages)
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Wendrake needs these Debian packages; install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

mkdir -p "$(dirname "$turn_lock")"
exec 9>"$turn_lock"
if ! flock -n 9; then
  echo "waiting for another run of install-deps.sh to finish"
  flock -w "$wait_seconds" 9 ||
    { echo "install-deps.sh: another run still holds $turn_lock after ${wait_seconds} s" >&2; exit 1; }
fi
# The run before this one may have installed them.
mapfile -t missing < <(MissingPackages)
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing build dependencies: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# nginx, vsftpd and gophernicus are peers that the tests start on ports of their own; a
# policy-rc.d keeps their packages from starting the system's copies while they install.
policy=/usr/sbin/policy-rc.d
placed=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' >"$policy"
  chmod 755 "$policy"
  placed=1
fi
trap '[ "$placed" = 1 ] && rm -f "$policy"' EXIT
AptGet update -qq
AptGet install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Wendrake need.
# As root it installs what is missing; as anyone else it prints the apt-get line and fails.
set -euo pipefail

packages=(cmake ninja-build g++ clang make pkg-config libsqlite3-dev sqlite3
          libgtest-dev libgmock-dev libbenchmark-dev libattr1-dev curl python3
          libncurses-dev tmux nginx vsftpd gophernicus dpkg-dev lintian
          # TLS and password hashing, and the real programs the tests prove them with
          libssl-dev libcrypt-dev openssl pebble certbot testssl.sh wget
          # fronts, monitoring and today's CGI programs, started by the tests
          haproxy socat iproute2 prometheus git gitweb cgit php-cgi awstats chromium
          fonts-dejavu-core slowhttptest)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Wendrake needs these Debian packages; install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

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
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"

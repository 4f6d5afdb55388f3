#!/usr/bin/env bash
# Installs, upgrades, removes and purges the built package in a temporary dpkg root (dpkg
# --root with the maintainer scripts run outside a chroot, as DPKG_ROOT allows), and checks
# after each install and upgrade that the server it set up answers curl.
#   contrib/debian/test-deb.sh [PACKAGE.deb]   (as root; the default is build/deb's package)
set -euo pipefail
cd "$(dirname "$0")/../.."
package=${1:-$(ls build/deb/wendrake_*.deb | head -1)}
root=$(mktemp -d /tmp/wendrake-deb-XXXXXX)
trap 'WENDRAKE_ROOT=$root/var/lib/wendrake "$root/var/lib/wendrake/drives/c/WINDOWS/SYSTEM32/KORAX.EXE" -stop >/dev/null 2>&1 || true; rm -rf "$root" "$root.dpkg"' EXIT
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
# The temporary root has no other packages, so the dependencies are forced; what dpkg says
# is shown only when it fails.
dpkg_root() {
  dpkg --root="$root" --force-script-chrootless --force-depends --log=/dev/null "$@" >"$root.dpkg" 2>&1 ||
    { cat "$root.dpkg"; exit 1; }
}
export WENDRAKE_ROOT=$root/var/lib/wendrake
korax=$WENDRAKE_ROOT/drives/c/WINDOWS/SYSTEM32/KORAX.EXE
ntctl=$root/usr/lib/wendrake/bin/ntctl
parameters='HKLM\SYSTEM\CurrentControlSet\Services\Wendrake\Parameters'
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

answers() {
  "$korax" -start >/dev/null
  code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 "http://127.0.0.1:$port/")
  "$korax" -stop >/dev/null
  [ "$code" = 200 ] || { echo "FAIL: the server answered $code after $1"; exit 1; }
  echo "ok: the server answers after $1"
}

dpkg_root -i "$package"
"$ntctl" reg set "$parameters" PortNo REG_DWORD "$port"
printf 'pw\n' | "$root/usr/lib/wendrake/bin/wendrake-realm" user add carol --password-stdin >/dev/null
answers "the installation"

dpkg_root -i "$package"   # an upgrade to the same version runs the upgrade path
[ "$("$ntctl" reg get "$parameters" PortNo)" = "$port" ] || { echo "FAIL: the upgrade lost the port"; exit 1; }
"$ntctl" reg get "$parameters\\Realms\\Default\\Users\\carol" Pass >/dev/null || { echo "FAIL: the upgrade lost a user"; exit 1; }
answers "the upgrade (port and realm user kept)"

dpkg_root -r wendrake
[ ! -e "$korax" ] && [ ! -e "$root/usr/lib/wendrake/bin/setup" ] || { echo "FAIL: remove left programs"; exit 1; }
[ -e "$WENDRAKE_ROOT/registry.db" ] && [ -e "$WENDRAKE_ROOT/drives/c/WIN32APP/HVX/Wendrake/default.htm" ] ||
  { echo "FAIL: remove took the data"; exit 1; }
echo "ok: remove took the programs and kept the data"

dpkg_root -i "$package"
[ "$("$ntctl" reg get "$parameters" PortNo)" = "$port" ] || { echo "FAIL: reinstalling lost the port"; exit 1; }
answers "reinstalling over the kept data"

dpkg_root -P wendrake
[ ! -e "$WENDRAKE_ROOT" ] || { echo "FAIL: purge left $WENDRAKE_ROOT"; exit 1; }
echo "ok: purge removed the system root"
echo "5 passed, 0 failed"

#!/usr/bin/env bash
# Runs korax as the service "Wendrake" on the sample site, in a system root of its own:
#   run-sample.sh foreground   start, then show each transaction log line until Ctrl-C stops it
#   run-sample.sh background   start and return
#   run-sample.sh stop         stop the service
# The root is WENDRAKE_ROOT, or .root/ in the checkout when it is unset; a second run reuses it.
# The proxy stays off, as the installer leaves it; PROXY=1 switches the proxy and its disk
# cache on, for clients of this computer only.
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$PWD
mode=${1:-foreground}
proxy=${PROXY:-0}

export WENDRAKE_ROOT=${WENDRAKE_ROOT:-$checkout/.root}
bin=$checkout/build/bin
korax=$bin/korax
ntctl=$bin/ntctl
port=${PORT:-8080}   # PORT=n serves on another port
services='HKLM\SYSTEM\CurrentControlSet\Services'
parameters="$services\\Wendrake\\Parameters"
event_source="$services\\EventLog\\Application\\Wendrake"

state() { "$ntctl" svc query Wendrake 2>/dev/null | cut -d' ' -f1 || true; }

if [ "$mode" = stop ]; then
  case "$(state)" in
    ""|STOPPED) echo "Wendrake Server is not running." ;;
    *) "$korax" -stop ;;
  esac
  exit 0
fi

mkdir -p "$WENDRAKE_ROOT"

# The site goes into the root with the icons made for it, so the checkout stays clean.
site=$WENDRAKE_ROOT/site
mkdir -p "$site/icons"
cp -R samples/site/. "$site/"
"$bin/makeicons" "$site/icons"

# The service first, as the installer creates it; a second run finds it there.
if ! "$ntctl" svc query Wendrake >/dev/null 2>&1; then
  "$ntctl" svc create Wendrake "$korax" --display "Wendrake Server" --start demand
fi

"$ntctl" reg set "$parameters" Directory REG_SZ "$site"
"$ntctl" reg set "$parameters" PortNo REG_DWORD "$port"
"$ntctl" reg set "$parameters" LoggingEnabled REG_DWORD 1
"$ntctl" reg set "$parameters" LogDirectory REG_SZ 'C:\WINDOWS'
# The proxy: off as installed. On, it relays to any host this computer can reach (loopback
# and private addresses included), so the sample admits only clients of this computer.
if [ "$proxy" = 1 ]; then
  mkdir -p "$WENDRAKE_ROOT/cache"
  "$ntctl" reg set "$parameters" ProxyServerEnabled REG_DWORD 1
  "$ntctl" reg set "$parameters" ProxyCachingEnabled REG_DWORD 1
  "$ntctl" reg set "$parameters" ProxyCacheDirectory REG_SZ "$WENDRAKE_ROOT/cache"
  for list in ProxyCAMHTTP ProxyCAMGopher ProxyCAMFTP; do
    "$ntctl" reg set "$parameters" "$list" REG_SZ '127.*.*.*'
  done
else
  "$ntctl" reg set "$parameters" ProxyServerEnabled REG_DWORD 0
  "$ntctl" reg set "$parameters" ProxyCachingEnabled REG_DWORD 0
  for list in ProxyCAMHTTP ProxyCAMGopher ProxyCAMFTP; do
    "$ntctl" reg set "$parameters" "$list" REG_SZ '*'
  done
fi
"$ntctl" reg set "$event_source" EventMessageFile REG_EXPAND_SZ "$korax"
"$ntctl" reg set "$event_source" TypesSupported REG_DWORD 7

if [ -x scripts/sample-access.sh ]; then
  scripts/sample-access.sh "$WENDRAKE_ROOT"
fi

case "$(state)" in
  RUNNING|PAUSED|START_PENDING) echo "Wendrake Server is already running." ;;
  *) "$korax" -start ;;
esac

log_file=$WENDRAKE_ROOT/drives/c/WINDOWS/KX$(date +%y%m%d).LOG
cat <<TEXT

  Wendrake Server serves the sample site at   http://localhost:$port/
  Transaction log of today:                   $log_file
  Event log:                                  $WENDRAKE_ROOT/eventlog/Application.log

  In another shell:
    export WENDRAKE_ROOT=$WENDRAKE_ROOT
    $korax -status
    $ntctl events
    curl -i http://localhost:$port/
TEXT
if [ "$proxy" = 1 ]; then
  cat <<TEXT

  The proxy and its cache are on, for clients of this computer (127.*.*.*):
    curl -x http://localhost:$port http://example.com/       # HTTP through korax
    curl -x http://localhost:$port ftp://ftp.example.com/    # FTP listings and files
    $bin/wendrake-cache list   # what the cache in $WENDRAKE_ROOT/cache holds
  A browser uses it as its HTTP proxy: localhost, port $port.
TEXT
else
  echo "  The proxy is off; make run PROXY=1 switches it and its cache on."
fi

if [ "$mode" = background ]; then
  echo "  Stop it with: make stop"
  exit 0
fi

echo "  Ctrl-C stops the service. Transaction log lines as they are written:"
echo
stop_service() {
  trap - INT TERM
  [ -n "${follower:-}" ] && kill "$follower" 2>/dev/null
  echo
  "$korax" -stop || true
  exit 0
}
trap stop_service INT TERM
# The log files change at local midnight: follow today's file, and each new day's from its
# first line.
lines_from=0
while true; do
  day=$(date +%y%m%d)
  log_file=$WENDRAKE_ROOT/drives/c/WINDOWS/KX$day.LOG
  tail -n "$lines_from" -F "$log_file" 2>/dev/null &
  follower=$!
  while [ "$(date +%y%m%d)" = "$day" ]; do sleep 2; done
  sleep 2   # the last lines of the old day
  kill "$follower" 2>/dev/null || true
  lines_from=+1
done

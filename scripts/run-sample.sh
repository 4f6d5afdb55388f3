#!/usr/bin/env bash
# Runs korax as the service "Wendrake" on the sample site, in a system root of its own:
#   run-sample.sh foreground   start, then show each transaction log line until Ctrl-C stops it
#   run-sample.sh background   start and return
#   run-sample.sh stop         stop the service
# The root is WENDRAKE_ROOT, or .root/ in the checkout when it is unset; a second run reuses it.
# The proxy stays off, as the installer leaves it; PROXY=1 switches the proxy and its disk
# cache on, for clients of this computer only. HTTPS=1 serves the site over HTTPS too, on
# SECURE_PORT (8443), with a self-signed certificate for localhost made in the root.
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$PWD
mode=${1:-foreground}
proxy=${PROXY:-0}
https=${HTTPS:-0}

export WENDRAKE_ROOT=${WENDRAKE_ROOT:-$checkout/.root}
bin=$checkout/build/bin
korax=$bin/korax
ntctl=$bin/ntctl
port=${PORT:-8080}   # PORT=n serves on another port
secure_port=${SECURE_PORT:-8443}
services='HKLM\SYSTEM\CurrentControlSet\Services'
parameters="$services\\Wendrake\\Parameters"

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
"$bin/makeicons" "$site/icons" "$site/maps"

# The sample programs go where the site's pages post to. install replaces a program that
# may be running instead of writing into it.
system_directory=$WENDRAKE_ROOT/drives/c/WINDOWS/SYSTEM32
mkdir -p "$site/cgi" "$site/data"
install -m 755 "$bin/envecho" "$site/cgi/envecho.exe"
install -m 755 "$bin/formsave" "$site/cgi/formsave.exe"
# The guest book keeps its entries from one run to the next.
[ -e "$site/data/guestbook.hfo" ] || : > "$site/data/guestbook.hfo"

# The unattended installer copies the suite into the root, creates the service (or, on a
# second run, upgrades it keeping the configuration) and registers its event source; the
# sample site's settings follow.
"$bin/setup" --unattended >"$WENDRAKE_ROOT/setup.out" || { cat "$WENDRAKE_ROOT/setup.out"; exit 1; }
korax=$system_directory/KORAX.EXE

# The dialog manager's sample applet beside the real one, so the Control Panel shows how
# applets are listed. A program that runs keeps its file: the new one is renamed over it.
for file in "$checkout/build/lib/sample.cpl" "$checkout/build/lib/SAMPLE.HLP"; do
  [ -e "$file" ] || continue
  cp "$file" "$system_directory/.$(basename "$file").new"
  mv -f "$system_directory/.$(basename "$file").new" "$system_directory/$(basename "$file")"
done

# The site as drive W:, so that the File Manager (and the editor in it) shows it.
[ -e "$WENDRAKE_ROOT/drives/w" ] || ln -s ../site "$WENDRAKE_ROOT/drives/w"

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

# HTTPS: a self-signed certificate for localhost (ECDSA P-256), made once and kept in the
# root; a real certificate takes its place through CertificateFile and PrivateKeyFile.
if [ "$https" = 1 ]; then
  tls=$WENDRAKE_ROOT/tls
  if [ ! -e "$tls/localhost.crt" ]; then
    mkdir -p "$tls" && chmod 700 "$tls"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 365 \
      -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 \
      -keyout "$tls/localhost.key" -out "$tls/localhost.crt" 2>/dev/null
  fi
  "$ntctl" reg set "$parameters" SecurePortNo REG_DWORD "$secure_port"
  "$ntctl" reg set "$parameters" CertificateFile REG_SZ "$tls/localhost.crt"
  "$ntctl" reg set "$parameters" PrivateKeyFile REG_SZ "$tls/localhost.key"
else
  "$ntctl" reg set "$parameters" SecurePortNo REG_DWORD 0
fi

if [ -x scripts/sample-access.sh ]; then
  scripts/sample-access.sh "$WENDRAKE_ROOT"
fi

# The search index over the site, once its access-control files are in place: the indexer
# leaves protected pages out.
"$bin/wendrake-index" "$site/search" "$site" >/dev/null

case "$(state)" in
  RUNNING|PAUSED|START_PENDING) echo "Wendrake Server is already running." ;;
  *) "$korax" -start ;;
esac

log_file=$WENDRAKE_ROOT/drives/c/WINDOWS/KX$(date +%y%m%d).LOG
cat <<TEXT

  Wendrake Server serves the sample site at   http://localhost:$port/
  Programs, includes, a map and a search:     http://localhost:$port/dynamic.htm
  Transaction log of today:                   $log_file
  Event log:                                  $WENDRAKE_ROOT/eventlog/Application.log

  In another shell:
    export WENDRAKE_ROOT=$WENDRAKE_ROOT
    $korax -status
    $ntctl events
    curl -i http://localhost:$port/
    $system_directory/control Wendrake   # configure the server and its service
    $system_directory/control            # the Control Panel, in this terminal
    $system_directory/winfile 'W:\'      # the File Manager on the site, with the
                                         # access-control editor in its Wendrake menu
TEXT
if [ "$https" = 1 ]; then
  cat <<TEXT

  Over HTTPS too (self-signed for localhost, $tls/localhost.crt):
    curl --cacert $tls/localhost.crt https://localhost:$secure_port/
TEXT
else
  echo "  make run HTTPS=1 serves it over HTTPS too (a self-signed certificate for localhost)."
fi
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

#!/usr/bin/env bash
# The directory listing benchmark: korax, nginx's autoindex and lighttpd's dir-listing each
# list one directory of 200 files under wrk with a new connection per request, one server
# after another, on loopback. Everything it starts lives in one temporary directory and is
# stopped by PID when it ends.
set -euo pipefail

usage() {
  cat <<'TEXT'
usage: bench/listing.sh [--korax PATH] [--seconds N] [--keep]
  --korax PATH   the korax to measure (default build/bin/korax; ntctl is taken from beside it)
  --seconds N    the length of each wrk run (default 10)
  --keep         keep the temporary directory
TEXT
}

here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/.." && pwd)
korax="$checkout/build/bin/korax"
seconds=10
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --korax) korax=$2; shift ;;
    --seconds) seconds=$2; shift ;;
    --keep) keep=1 ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done
ntctl="$(dirname "$korax")/ntctl"
file_count=200

say() { printf '%s\n' "$*" >&2; }
die() { say "listing.sh: $*"; exit 1; }

for tool in nginx lighttpd wrk curl python3; do
  command -v "$tool" >/dev/null ||
    die "$tool is missing; install with: sudo apt-get install -y nginx lighttpd wrk apache2-utils curl python3"
done
[ -x "$korax" ] || die "no korax at $korax"
[ -x "$ntctl" ] || die "no ntctl at $ntctl"

work=$(mktemp -d "${TMPDIR:-/tmp}/wendrake-listing-XXXXXX")
docroot="$work/docs"; rundir="$work/run"; root="$work/root"
started_pids=()
korax_running=0

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  [ "$korax_running" = 1 ] && StopKorax || true
  local pid
  for pid in "${started_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${started_pids[@]}"; do
    WaitGone "$pid" 10 || kill -KILL "$pid" 2>/dev/null || true
  done
  if [ "$keep" = 1 ]; then say "kept $work"; else rm -rf "$work"; fi
  exit $status
}
trap cleanup EXIT INT TERM

# shellcheck source=bench/peers-common.sh
. "$(dirname "$0")/peers-common.sh"

# 200 files of a few sizes and kinds, so every server writes a line with an icon or type
# and a size for each.
MakeDirectory() {
  mkdir -p "$docroot/list" "$rundir"
  local i
  for ((i = 0; i < file_count; i++)); do
    case $((i % 4)) in
      0) head -c $((100 + i)) /dev/zero >"$docroot/list/page$i.htm" ;;
      1) head -c $((1000 + i)) /dev/zero >"$docroot/list/notes$i.txt" ;;
      2) head -c $((10 + i)) /dev/zero >"$docroot/list/picture$i.gif" ;;
      3) head -c $((5000 + i)) /dev/zero >"$docroot/list/data$i.bin" ;;
    esac
  done
  chmod -R a+rX "$work"
}

declare -A rate errors

# Measure SERVER URL: wrk's requests per second and what it counted as errors.
Measure() {
  local output="$work/$1-wrk.txt"
  say "measuring $1"
  timeout 120 wrk -t8 -c100 -d"${seconds}s" -H 'Connection: close' "$2" >"$output" 2>&1 ||
    { cat "$output" >&2; die "wrk failed on $1"; }
  rate[$1]=$(awk '/^Requests\/sec:/ { printf "%.0f", $2 }' "$output")
  errors[$1]=$(awk '/Socket errors:|Non-2xx/ { sub(/^ */, ""); printf "%s; ", $0 }' "$output")
}

parameters='HKLM\SYSTEM\CurrentControlSet\Services\Wendrake\Parameters'
Nt() { WENDRAKE_ROOT="$root" "$ntctl" "$@"; }

StartKorax() {
  korax_port=$(FreePort)
  mkdir -p "$root/logs" "$work/bin"
  cp "$korax" "$work/bin/korax"
  Nt svc create Wendrake "$work/bin/korax" --display "Wendrake Server" >/dev/null
  Nt reg set "$parameters" Directory REG_SZ "$docroot" >/dev/null
  Nt reg set "$parameters" PortNo REG_DWORD "$korax_port" >/dev/null
  Nt reg set "$parameters" LogDirectory REG_SZ "$root/logs" >/dev/null
  Nt reg set "$parameters" LoggingEnabled REG_DWORD 0 >/dev/null
  Nt reg set "$parameters" BrowsingEnabled REG_DWORD 1 >/dev/null
  korax_running=1
  WENDRAKE_ROOT="$root" timeout 60 "$work/bin/korax" -start >"$work/korax-start.out" 2>&1 ||
    { cat "$work/korax-start.out" >&2; die "korax -start failed"; }
  WaitServing "http://127.0.0.1:$korax_port/list/" || die "korax does not list /list/"
}

StopKorax() {
  WENDRAKE_ROOT="$root" timeout 60 "$work/bin/korax" -stop >/dev/null 2>&1 || true
  local pid
  pid=$(pgrep -o -f -- "$work/bin/korax" || true)
  if [ -n "$pid" ] && ! WaitGone "$pid" 30; then kill -KILL "$pid" 2>/dev/null || true; fi
  korax_running=0
}

StartPeer() {   # StartPeer NAME: renders bench/listing-NAME.conf.in and starts it
  local name=$1 port
  port=$(FreePort)
  Render "$here/listing-$name.conf.in" "$rundir/$name.conf" "$port"
  case $name in
    nginx) nginx -p "$rundir" -c "$rundir/nginx.conf" >"$rundir/nginx.out" 2>&1 & ;;
    lighttpd) lighttpd -D -f "$rundir/lighttpd.conf" >"$rundir/lighttpd.out" 2>&1 & ;;
  esac
  peer_pid=$!; started_pids+=("$peer_pid")
  peer_port=$port
  WaitServing "http://127.0.0.1:$port/list/" || die "$name does not list /list/"
}

MakeDirectory

StartKorax
page_bytes=$(curl -s "http://127.0.0.1:$korax_port/list/" | wc -c)
Measure korax "http://127.0.0.1:$korax_port/list/"
StopKorax

StartPeer nginx
Measure nginx "http://127.0.0.1:$peer_port/list/"
kill -TERM "$peer_pid"; WaitGone "$peer_pid" 10 || true

StartPeer lighttpd
Measure lighttpd "http://127.0.0.1:$peer_port/list/"
kill -TERM "$peer_pid"; WaitGone "$peer_pid" 10 || true

printf '\nListing of %d files (korax page: %s bytes), wrk -t8 -c100 -d%ss, Connection: close\n\n' \
  "$file_count" "$page_bytes" "$seconds"
printf '| server   | requests/s | errors |\n| --- | ---: | --- |\n'
for server in korax nginx lighttpd; do
  printf '| %-8s | %10s | %s |\n' "$server" "${rate[$server]}" "${errors[$server]:-none}"
done
ratio_lighttpd=$(awk -v k="${rate[korax]}" -v p="${rate[lighttpd]}" 'BEGIN { printf "%.2f", k / p }')
ratio_nginx=$(awk -v k="${rate[korax]}" -v p="${rate[nginx]}" 'BEGIN { printf "%.2f", k / p }')
verdict=$(awk -v r="$ratio_nginx" 'BEGIN { print (r >= 1.0) ? "met" : "missed" }')
printf '\nkorax/nginx %sx (target at least 1.0x: %s), korax/lighttpd %sx\n' \
  "$ratio_nginx" "$verdict" "$ratio_lighttpd"

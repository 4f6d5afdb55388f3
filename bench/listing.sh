#!/usr/bin/env bash
# The directory listing benchmark: korax, nginx's autoindex and lighttpd's dir-listing each
# list one directory of 200 files with a new connection per request, one server after
# another, on loopback: under HTTP/1.0 clients (ab processes side by side, with each
# server's CPU time per request) and under wrk. Everything it starts lives in one
# temporary directory and is stopped by PID when it ends.
set -euo pipefail

usage() {
  cat <<'TEXT'
usage: bench/listing.sh [--korax PATH] [--seconds N] [--requests N] [--keep]
  --korax PATH   the korax to measure (default build/bin/korax; ntctl is taken from beside it)
  --seconds N    the length of each wrk run (default 10)
  --requests N   the requests of each of the 8 ab clients (default 10000)
  --keep         keep the temporary directory
TEXT
}

here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/.." && pwd)
korax="$checkout/build/bin/korax"
seconds=10
requests=10000
ab_clients=8
ab_concurrency=12
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --korax) korax=$2; shift ;;
    --seconds) seconds=$2; shift ;;
    --requests) requests=$2; shift ;;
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

for tool in nginx lighttpd wrk ab ss curl python3; do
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

declare -A rate errors ab_rate ab_failed ab_cpu

# ServerTicks PID: the CPU time of a server process and of its children (nginx's workers),
# user and system, in clock ticks.
ServerTicks() {
  local pid total=0
  for pid in "$1" $(pgrep -P "$1" || true); do
    total=$((total + $(sed 's/^.*) //' "/proc/$pid/stat" | awk '{ print $12 + $13 }')))
  done
  echo "$total"
}

# wrk ends a response without a length (korax's listing) as a read error and connects
# twice, closing the second connection unused; each such close leaves a TIME-WAIT socket
# on the client's side (toward the port wrk measured last), and tens of thousands of them
# make every connect() search long for a free port. The next server is measured once they
# have expired (at most 70 s).
last_wrk_port=""
ClientTimeWaitSockets() {
  ss -tan state time-wait "( dport = :$last_wrk_port )" | tail -n +2 | wc -l
}
WaitForTimeWaitSockets() {
  [ -n "$last_wrk_port" ] || return 0
  local count tries=70
  count=$(ClientTimeWaitSockets)
  [ "$count" -gt 2000 ] && say "waiting for $count TIME-WAIT sockets of wrk's to expire"
  while [ "$count" -gt 2000 ] && [ $tries -gt 0 ]; do
    sleep 1; tries=$((tries - 1))
    count=$(ClientTimeWaitSockets)
  done
}

# Measure SERVER URL PID: the HTTP/1.0 clients' requests per second, failures and the
# server's CPU per request; then wrk's requests per second and what it counted as errors.
Measure() {
  local output="$work/$1-wrk.txt" client pids=() before after
  say "measuring $1"
  WaitForTimeWaitSockets
  before=$(ServerTicks "$3")
  for ((client = 1; client <= ab_clients; client++)); do
    timeout 300 ab -n "$requests" -c "$ab_concurrency" "$2" >"$work/$1-ab$client.txt" 2>&1 &
    pids+=($!)
  done
  for client in "${pids[@]}"; do wait "$client" || die "ab failed on $1 (see $work)"; done
  after=$(ServerTicks "$3")
  ab_rate[$1]=$(cat "$work/$1"-ab*.txt |
    awk '/^Requests per second:/ { sum += $4 } END { printf "%.0f", sum }')
  ab_failed[$1]=$(cat "$work/$1"-ab*.txt |
    awk '/^(Failed|Non-2xx)/ { sum += $NF } END { print sum + 0 }')
  ab_cpu[$1]=$(awk -v ticks=$((after - before)) -v n=$((ab_clients * requests)) \
    -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.1f", ticks * 1e6 / hz / n }')
  timeout 120 wrk -t8 -c100 -d"${seconds}s" -H 'Connection: close' "$2" >"$output" 2>&1 ||
    { cat "$output" >&2; die "wrk failed on $1"; }
  last_wrk_port=${2#http://127.0.0.1:}; last_wrk_port=${last_wrk_port%%/*}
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
Measure korax "http://127.0.0.1:$korax_port/list/" "$(pgrep -o -f -- "$work/bin/korax")"
StopKorax

StartPeer nginx
Measure nginx "http://127.0.0.1:$peer_port/list/" "$peer_pid"
kill -TERM "$peer_pid"; WaitGone "$peer_pid" 10 || true

StartPeer lighttpd
Measure lighttpd "http://127.0.0.1:$peer_port/list/" "$peer_pid"
kill -TERM "$peer_pid"; WaitGone "$peer_pid" 10 || true

printf '\nListing of %d files (korax page: %s bytes); ' "$file_count" "$page_bytes"
printf 'wrk -t8 -c100 -d%ss with Connection: close;\n' "$seconds"
printf 'HTTP/1.0 clients: %d ab processes side by side, -c %d -n %d each\n\n' \
  "$ab_clients" "$ab_concurrency" "$requests"
printf '| server | HTTP/1.0 requests/s | failed | server CPU per request, us |'
printf ' wrk requests/s | wrk errors |\n| --- | ---: | ---: | ---: | ---: | --- |\n'
for server in korax nginx lighttpd; do
  printf '| %s | %s | %s | %s | %s | %s |\n' "$server" "${ab_rate[$server]}" \
    "${ab_failed[$server]}" "${ab_cpu[$server]}" "${rate[$server]}" "${errors[$server]:-none}"
done
Ratio() { awk -v k="$1" -v p="$2" 'BEGIN { printf "%.2f", k / p }'; }
Verdict() { awk -v r="$1" 'BEGIN { print (r >= 1.0) ? "met" : "missed" }'; }
wrk_ratio=$(Ratio "${rate[korax]}" "${rate[nginx]}")
ab_ratio=$(Ratio "${ab_rate[korax]}" "${ab_rate[nginx]}")
printf '\nkorax/nginx: HTTP/1.0 clients %sx (target at least 1.0x: %s), wrk %sx (%s); ' \
  "$ab_ratio" "$(Verdict "$ab_ratio")" "$wrk_ratio" "$(Verdict "$wrk_ratio")"
printf 'korax/lighttpd: HTTP/1.0 clients %sx, wrk %sx\n' \
  "$(Ratio "${ab_rate[korax]}" "${ab_rate[lighttpd]}")" \
  "$(Ratio "${rate[korax]}" "${rate[lighttpd]}")"

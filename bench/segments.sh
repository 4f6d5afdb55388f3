#!/usr/bin/env bash
# Counts the TCP segments of one request, exactly: korax, nginx and lighttpd each answer
# the same requests (a 1 KiB and a 100 KiB document, a listing of 200 files, a missing
# document) inside a network namespace of the script's own, where no other program's
# traffic reaches the counters. Prints the segments per request from nstat's counters over
# N requests, and tcpdump's view of one request of each kind (who sent what, flags, bytes).
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bench/segments.sh [--korax PATH] [--servers LIST] [--requests N] [--no-dump]
  --korax PATH    the korax to count (default build/bin/korax; ntctl from beside it)
  --servers LIST  comma-separated subset of korax,nginx,lighttpd (default: all three)
  --requests N    requests of each kind counted (default 200)
  --no-dump       only the table, without one request's segments of each kind
EOF
}

here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/.." && pwd)
korax="$checkout/build/bin/korax"
servers="korax,nginx,lighttpd"
requests=200
dump=1
inside=""
while [ $# -gt 0 ]; do
  case "$1" in
    --korax) korax=$2; shift ;;
    --servers) servers=$2; shift ;;
    --requests) requests=$2; shift ;;
    --no-dump) dump=0 ;;
    --inside) inside=$2; shift ;;   # the namespace the script runs itself in (internal)
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done
korax=$(realpath "$korax")
ntctl="$(dirname "$korax")/ntctl"
say() { printf '%s\n' "$*" >&2; }
die() { say "segments.sh: $*"; exit 1; }
has_server() { [[ ",$servers," == *",$1,"* ]]; }

# --- outside: the namespace, then this script again inside it ---------------------------
if [ -z "$inside" ]; then
  [ "$(id -u)" = 0 ] || die "needs root, for its own network namespace and tcpdump"
  for tool in ip nstat tcpdump ab curl nginx lighttpd python3; do
    command -v "$tool" >/dev/null || die "$tool is missing; install with:" \
      "apt-get install -y iproute2 tcpdump apache2-utils curl nginx lighttpd python3"
  done
  namespace="wendrake-segments-$$"
  ip netns add "$namespace" || die "cannot create the network namespace $namespace"
  trap 'ip netns delete "$namespace" 2>/dev/null || true' EXIT
  ip netns exec "$namespace" ip link set lo up
  args=(--korax "$korax" --servers "$servers" --requests "$requests" --inside "$namespace")
  [ "$dump" = 1 ] || args+=(--no-dump)
  ip netns exec "$namespace" "$0" "${args[@]}"
  exit $?
fi

# --- inside ---------------------------------------------------------------------------
# shellcheck source=bench/peers-common.sh
. "$here/peers-common.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/wendrake-segments.XXXXXX")
chmod 755 "$work"   # nginx's workers read the documents as another user
root="$work/root"; docroot="$work/docs"; rundir="$work/run"
mkdir -p "$docroot/list" "$rundir"
peer_pid=""
cleanup() {
  [ "$service_running" = 1 ] && ServiceStop || true
  [ -n "$peer_pid" ] && { kill -TERM "$peer_pid" 2>/dev/null; WaitGone "$peer_pid" 10; } || true
  rm -rf "$work"
}
trap cleanup EXIT

python3 -c 'import sys; sys.stdout.write(("<p>Wendrake segment count.</p>\n" * 40)[:1024])' \
  >"$docroot/doc1k.htm"
python3 -c 'import sys; sys.stdout.write(("<p>Wendrake segment count.</p>\n" * 4000)[:102400])' \
  >"$docroot/doc100k.htm"
for i in $(seq -w 1 200); do printf 'file %s\n' "$i" >"$docroot/list/file$i.txt"; done
chmod -R a+rX "$work"

kinds=(doc1k.htm doc100k.htm list/ missing.htm)
declare -A label=([doc1k.htm]="1 KiB document" [doc100k.htm]="100 KiB document"
                  [list/]="listing of 200 files" [missing.htm]="404 error page")
declare -A segments dumps

OutSegments() { NSTAT_HISTORY="$work/nstat.history" nstat -a -z TcpOutSegs | awk '/TcpOutSegs/ { print $2 }'; }

# Count SERVER PORT: for each kind, the segments of `requests` requests (every segment on
# loopback is sent once, so TcpOutSegs counts both directions), and one request's dump.
Count() {
  local server=$1 port=$2 kind before after
  for kind in "${kinds[@]}"; do
    local url="http://127.0.0.1:$port/$kind"
    before=$(OutSegments)
    ab -q -n "$requests" -c 1 "$url" >"$work/ab.out" 2>&1 || die "ab failed on $server $url"
    after=$(OutSegments)
    segments[$server.$kind]=$(awk -v d=$((after - before)) -v n="$requests" 'BEGIN { printf "%.2f", d / n }')
    [ "$dump" = 1 ] || continue
    tcpdump -i lo -nn -l -S "tcp port $port" >"$work/dump.txt" 2>/dev/null &
    local dumper=$!
    sleep 0.5
    curl -s -0 -o /dev/null "$url" || true
    sleep 0.3
    kill -INT "$dumper"; wait "$dumper" 2>/dev/null || true
    # One line a segment: its sender, flags and payload bytes.
    dumps[$server.$kind]=$(awk -v port="$port" '
      / Flags / {
        from = ($3 ~ ("\\." port "$")) ? "server" : "client"
        match($0, /Flags \[[^]]*\]/); flags = substr($0, RSTART + 6, RLENGTH - 6)
        printf "  %-6s %-6s %s\n", from, flags, $NF }' "$work/dump.txt")
  done
}

if has_server korax; then
  [ -x "$korax" ] && [ -x "$ntctl" ] || die "no korax or ntctl at $korax"
  port=$(FreePort)
  ServiceCreate "$port"
  ServiceNt reg set "$service_parameters" BrowsingEnabled REG_DWORD 1 >/dev/null
  ServiceStart "http://127.0.0.1:$port/doc1k.htm" || die "korax did not start"
  Count korax "$port"
  ServiceStop
fi

# StartPeer NAME TEMPLATE: one of the peers on its benchmark configuration.
StartPeer() {
  local port; port=$(FreePort)
  Render "$2" "$rundir/$1.conf" "$port"
  case $1 in
    nginx) nginx -p "$rundir" -c "$rundir/nginx.conf" >"$rundir/nginx.out" 2>&1 & ;;
    lighttpd) lighttpd -D -f "$rundir/lighttpd.conf" >"$rundir/lighttpd.out" 2>&1 & ;;
  esac
  peer_pid=$!
  WaitServing "http://127.0.0.1:$port/doc1k.htm" || die "$1 does not answer"
  peer_port=$port
}
StopPeer() { kill -TERM "$peer_pid"; WaitGone "$peer_pid" 10 || true; peer_pid=""; }

for peer in nginx lighttpd; do
  has_server "$peer" || continue
  # The documents and the error page from the peers.sh configuration, the listing from
  # listing.sh's.
  StartPeer "$peer" "$here/$peer.conf.in"
  kinds=(doc1k.htm doc100k.htm missing.htm); Count "$peer" "$peer_port"; StopPeer
  StartPeer "$peer" "$here/listing-$peer.conf.in"
  kinds=(list/); Count "$peer" "$peer_port"; StopPeer
done
kinds=(doc1k.htm doc100k.htm list/ missing.htm)

echo "segments.sh $(date -u '+%Y-%m-%d %H:%M UTC'): TCP segments per request, both directions," \
  "$requests HTTP/1.0 requests (ab -c 1) of each kind in a network namespace of its own"
echo "korax: $korax"
echo
printf '%-24s %10s %10s %10s\n' answer korax nginx lighttpd
for kind in "${kinds[@]}"; do
  printf '%-24s %10s %10s %10s\n' "${label[$kind]}" "${segments[korax.$kind]:--}" \
    "${segments[nginx.$kind]:--}" "${segments[lighttpd.$kind]:--}"
done
if [ "$dump" = 1 ]; then
  for kind in "${kinds[@]}"; do
    for server in korax nginx lighttpd; do
      [ -n "${dumps[$server.$kind]:-}" ] || continue
      echo; echo "$server, one request of the ${label[$kind]} (curl -0): sender, flags, bytes"
      echo "${dumps[$server.$kind]}"
    done
  done
fi

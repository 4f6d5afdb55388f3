#!/usr/bin/env bash
# Counts korax's system calls per request: the service on a 1 KiB document (and a listing
# of 200 files) in a temporary system root, strace -c -f attached to its process for a
# fixed number of requests (ab -c 1, Connection: close), and the calls of each kind
# divided by the requests. strace slows korax down; only the counts mean anything here.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bench/syscalls.sh [--korax PATH] [--ntctl PATH] [--requests N] [--logging]
                         [--acl] [--listing] [--nginx]
  --korax PATH    the korax to count (default build/bin/korax)
  --ntctl PATH    the ntctl that writes its registry (default: beside korax)
  --requests N    requests counted (default 1000)
  --logging       with the transaction log on
  --acl           with a global and a document access list on the path
  --listing       the directory listing of 200 files instead of the document
  --nginx         count nginx (bench/nginx.conf.in, its workers) on the same document
                  instead of korax, for comparison
EOF
}

here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/.." && pwd)
korax="$checkout/build/bin/korax"
ntctl=""
requests=1000
logging=0
acl=0
listing=0
nginx=0
while [ $# -gt 0 ]; do
  case "$1" in
    --korax) korax=$2; shift ;;
    --ntctl) ntctl=$2; shift ;;
    --requests) requests=$2; shift ;;
    --logging) logging=1 ;;
    --acl) acl=1 ;;
    --listing) listing=1 ;;
    --nginx) nginx=1 ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done
[ -n "$ntctl" ] || ntctl="$(dirname "$korax")/ntctl"
if ! command -v strace >/dev/null || ! command -v ab >/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "syscalls.sh needs strace and ab; install them with:" >&2
    echo "  sudo apt-get install -y strace apache2-utils" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    strace apache2-utils >/dev/null
fi

# shellcheck source=bench/peers-common.sh
. "$here/peers-common.sh"

work=$(mktemp -d /tmp/wendrake-syscalls.XXXXXX)
chmod 755 "$work"   # nginx's workers read the documents as another user
root="$work/root"
docroot="$work/site"
tracer=""
nginx_pid=""
cleanup() {
  [ -n "$tracer" ] && kill -INT "$tracer" 2>/dev/null || true
  [ "$service_running" = 1 ] && ServiceStop || true
  [ -n "$nginx_pid" ] && { kill -TERM "$nginx_pid" 2>/dev/null; WaitGone "$nginx_pid" 10; } || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$docroot/list"
python3 -c 'import sys; sys.stdout.write(("<p>Wendrake syscall count.</p>\n" * 40)[:1024])' \
  >"$docroot/doc.html"
for i in $(seq -w 1 200); do printf 'file %s\n' "$i" >"$docroot/list/file$i.txt"; done

port=$(FreePort)
url="http://127.0.0.1:$port/doc.html"
if [ "$nginx" = 1 ]; then
  [ "$logging$acl$listing" = 000 ] || { echo "--nginx counts the plain document only" >&2; exit 2; }
  rundir="$work/run"; mkdir -p "$rundir"
  Render "$here/nginx.conf.in" "$rundir/nginx.conf" "$port"
  nginx -c "$rundir/nginx.conf" -p "$rundir" 2>"$rundir/nginx.out" &
  nginx_pid=$!
  WaitServing "$url" || { cat "$rundir/nginx.out" >&2; exit 1; }
  traced=(-p "$nginx_pid")
  for worker in $(pgrep -P "$nginx_pid"); do traced+=(-p "$worker"); done
  korax="nginx $(nginx -v 2>&1 | sed 's|.*/||')"
else
  ServiceCreate "$port"
  ServiceNt reg set "$service_parameters" LoggingEnabled REG_DWORD "$logging" >/dev/null
  ServiceNt reg set "$service_parameters" BrowsingEnabled REG_DWORD "$listing" >/dev/null
  if [ "$acl" = 1 ]; then
    # The global list of the data directory and the document's own list, each admitting
    # the loopback clients by address, so no reverse lookup is counted.
    # shellcheck disable=SC2016  # the "$" characters belong to the names
    mkdir -p "$docroot/\$KORAX\$.ACL"
    printf 'Allow-user:\t*, *, 127.*.*.*\n' >"$docroot/\$KORAX\$.GAC"
    printf 'Allow-user:\t*, *, 127.*.*.*\n' >"$docroot/\$KORAX\$.ACL/doc.html"
  fi
  [ "$listing" = 1 ] && url="http://127.0.0.1:$port/list/"
  ServiceStart "$url"
  traced=(-p "$korax_pid")
fi

strace -c -f -o "$work/strace.out" "${traced[@]}" &
tracer=$!
sleep 1
ab -q -n "$requests" -c 1 -H 'Connection: close' "$url" >"$work/ab.out"
kill -INT "$tracer"; wait "$tracer" 2>/dev/null || true
tracer=""

# Context switches of every thread of the traced processes (a thread that ends on the way
# takes its count with it, so this is at most the true figure's), over the same number of
# requests without strace.
Switches() {
  local pid total=0 task
  for pid in "${traced[@]}"; do
    [ "$pid" = -p ] && continue
    for task in /proc/"$pid"/task/*/status; do
      total=$((total + $(awk '/ctxt_switches/ { n += $2 } END { print n + 0 }' "$task" 2>/dev/null || echo 0)))
    done
  done
  echo "$total"
}
switches_before=$(Switches)
ab -q -n "$requests" -c 1 -H 'Connection: close' "$url" >"$work/ab-switches.out"
switches_after=$(Switches)

completed=$(awk '/^Complete requests:/ { print $3 }' "$work/ab.out")
echo "$korax: $completed requests of $url (logging $logging, access lists $acl)"
awk -v n="$completed" '
  /^-+/ { table = !table; next }
  table && NF >= 5 && $NF != "total" {
    calls = ($4 ~ /^[0-9]+$/) ? $4 : 0
    if (calls / n >= 0.005) printf "%-20s %8.2f\n", $NF, calls / n
  }' "$work/strace.out" | sort -k2 -n -r
awk -v n="$completed" '
  /^-+/ { table = !table; next }
  table && NF >= 5 && $NF != "total" && $4 ~ /^[0-9]+$/ { sum += $4 }
  END { printf "%-20s %8.2f\n", "per request", sum / n }' "$work/strace.out"
awk -v n="$requests" -v s=$((switches_after - switches_before)) \
  'BEGIN { printf "%-20s %8.2f\n", "context switches", s / n }'

#!/usr/bin/env bash
# Requests per second through HAProxy on this machine: 1, 2 and 3 korax instances of one
# site, then 3 nginx instances behind the same HAProxy configuration, in one run, wrk asking
# for a small document over HAProxy's plain side. HAProxy, wrk and every instance share
# this machine's processors: the figures say how the servers compare behind a front, not
# what a site of several machines would serve.
#   usage: bench/fronts.sh [--seconds N] [--connections N] [--korax PATH] [--keep]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/.." && pwd)
source "$here/peers-common.sh"

seconds=10
connections=64
korax=$checkout/build/bin/korax
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift ;;
    --connections) connections=$2; shift ;;
    --korax) korax=$2; shift ;;
    --keep) keep=1 ;;
    *) sed -n '7p' "$0" >&2; exit 2 ;;
  esac
  shift
done
ntctl=$(dirname "$korax")/ntctl
instances=$checkout/contrib/instances/wendrake-instances.sh
service_key='HKLM\SYSTEM\CurrentControlSet\Services\Wendrake'
say() { printf '%s\n' "$*" >&2; }
die() { say "fronts.sh: $*"; exit 1; }

missing=()
for tool in wrk:wrk haproxy:haproxy nginx:nginx socat:socat curl:curl openssl:openssl; do
  command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
  [ "$(id -u)" = 0 ] || die "needs: sudo apt-get install -y ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    >/dev/null || die "apt-get install failed"
fi
[ -x "$korax" ] || die "no korax at $korax (make build)"

work=$(mktemp -d /tmp/wendrake-fronts-bench.XXXXXX)
chmod 755 "$work"   # nginx's workers read the site as www-data
haproxy_pid=""
nginx_pids=()
table=""
Cleanup() {
  [ -n "$haproxy_pid" ] && kill "$haproxy_pid" 2>/dev/null
  [ -n "$table" ] && NTCTL=$ntctl "$instances" down "$table" >/dev/null 2>&1
  for pid in "${nginx_pids[@]}"; do kill "$pid" 2>/dev/null; done
  if [ "$keep" = 1 ]; then say "kept $work"; else rm -rf "$work"; fi
}
trap Cleanup EXIT

# The site: the check document and a small page.
docroot=$work/site
mkdir -p "$docroot"
echo alive >"$docroot/alive.txt"
head -c 2048 /dev/zero | tr '\0' 'x' | sed 's/^/<HTML>/; s/$/<\/HTML>/' >"$docroot/page.htm"

# One configuration for every korax instance: the site, no transaction log (nginx keeps
# none either), the front trusted.
WENDRAKE_ROOT=$work/scratch "$ntctl" svc create Wendrake "$korax" --display "Wendrake Server" >/dev/null
WENDRAKE_ROOT=$work/scratch "$ntctl" reg set "$service_key\\Parameters" Directory REG_SZ "$docroot" >/dev/null
WENDRAKE_ROOT=$work/scratch "$ntctl" reg set "$service_key\\Parameters" LoggingEnabled REG_DWORD 0 >/dev/null
WENDRAKE_ROOT=$work/scratch "$ntctl" reg set "$service_key\\Parameters" TrustedFronts REG_SZ 127.0.0.1 >/dev/null
WENDRAKE_ROOT=$work/scratch "$ntctl" reg export "$service_key" >"$work/site.reg"

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=front.bench \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
cat "$work/cert.pem" "$work/key.pem" >"$work/front.pem"

# StartFront TABLE: HAProxy from the contrib configuration over the table's servers; sets
# front_url once every server is up.
StartFront() {
  local plain tls socket=$work/haproxy-$RANDOM.sock tries=300 up count
  plain=$(FreePort); tls=$(FreePort)
  count=$(grep -c . "$1")
  NTCTL=$ntctl "$instances" haproxy-config "$1" "127.0.0.1:$tls" "127.0.0.1:$plain" \
    "$work/front.pem" "$socket" >"$work/haproxy.cfg"
  haproxy -D -p "$work/haproxy.pid" -f "$work/haproxy.cfg" || die "haproxy did not start"
  haproxy_pid=$(cat "$work/haproxy.pid")
  until up=$(echo "show stat" | socat -t 5 stdio "unix-connect:$socket" |
             awk -F, '$1 == "korax" && $2 != "BACKEND" && $18 == "UP"' | wc -l) && [ "$up" = "$count" ]; do
    tries=$((tries - 1))
    [ $tries -le 0 ] && die "not every server came up at the front (checks: $(echo "show stat" |
      socat stdio "unix-connect:$socket" | awk -F, '$1 == "korax" { printf "%s %s %s; ", $2, $18, $37 }'))"
    sleep 0.1
  done
  front_url=http://127.0.0.1:$plain/page.htm
}

StopFront() {
  kill "$haproxy_pid"; WaitGone "$haproxy_pid" 10 || kill -9 "$haproxy_pid"
  haproxy_pid=""
}

# Measure LABEL: one wrk run through the front; prints the table's row.
Measure() {
  local output rate errors
  output=$(timeout $((seconds + 60)) wrk -t 2 -c "$connections" -d "${seconds}s" "$front_url")
  rate=$(awk '/^Requests\/sec:/ { printf "%.0f", $2 }' <<<"$output")
  errors=$(awk '/Non-2xx|Socket errors/ { sub(/^ +/, ""); printf "%s; ", $0 }' <<<"$output")
  printf '%-22s %10s   %s\n' "$1" "$rate" "${errors:-no errors}"
  eval "rate_$2=$rate"
}

printf '%-22s %10s   %s\n' "through HAProxy" "req/s" "errors"
for count in 1 2 3; do
  table=$work/korax-$count
  : >"$table"
  for i in $(seq 1 "$count"); do
    echo "k$i $work/korax-$count-root$i 127.0.0.1:$(FreePort)" >>"$table"
  done
  NTCTL=$ntctl "$instances" up "$table" "$work/site.reg" >/dev/null
  StartFront "$table"
  Measure "korax x$count" "korax$count"
  StopFront
  NTCTL=$ntctl "$instances" down "$table" >/dev/null
  table=""
done

nginx_table=$work/nginx
: >"$nginx_table"
for i in 1 2 3; do
  port=$(FreePort)
  rundir=$work/nginx$i
  mkdir -p "$rundir"
  Render "$here/fronts-nginx.conf.in" "$rundir/nginx.conf" "$port"
  nginx -c "$rundir/nginx.conf" -e "$rundir/nginx-error.log" >/dev/null 2>&1 &
  nginx_pids+=($!)
  echo "n$i - 127.0.0.1:$port" >>"$nginx_table"
done
StartFront "$nginx_table"
Measure "nginx x3" nginx3
StopFront

awk -v k="$rate_korax3" -v n="$rate_nginx3" \
  'BEGIN { printf "3 korax / 3 nginx: %.2fx (target: at least 1.0x)\n", (n > 0 ? k / n : 0) }'
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"

#!/usr/bin/env bash
# korax beside nginx and lighttpd, all three running at once and measured in turn for
# every figure (so a change in the machine's load falls on all of them alike), the servers
# and the load generators on disjoint processors. Prints each server's rate and CPU time
# per request and korax's ratios; with --small, the servers get two processors (nginx two
# workers) as on a small virtual machine. Everything it starts lives in one temporary
# directory and is stopped by PID when it ends.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bench/interleaved.sh [--small] [--quick] [--korax PATH] [--servers LIST]
                            [--server-cpus LIST] [--client-cpus LIST] [--keep]
  --small             the servers on two processors (nginx with two workers), the
                      document and the listing only
  --quick             a smoke run: short runs, one pair of big transfers
  --korax PATH        the korax to measure (default build/bin/korax; ntctl beside it)
  --servers LIST      comma-separated subset of korax,nginx,lighttpd (default: all three)
  --server-cpus LIST  the servers' processors (taskset list; default: the first half,
                      or 0,1 with --small)
  --client-cpus LIST  the load generators' processors (default: the others)
  --keep              keep the temporary directory (configurations, raw outputs)
EOF
}

here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/.." && pwd)
korax="$checkout/build/bin/korax"
servers="korax,nginx,lighttpd"
small=0; quick=0; keep=0
server_cpus=""; client_cpus=""
while [ $# -gt 0 ]; do
  case "$1" in
    --small) small=1 ;;
    --quick) quick=1 ;;
    --korax) korax=$2; shift ;;
    --servers) servers=$2; shift ;;
    --server-cpus) server_cpus=$2; shift ;;
    --client-cpus) client_cpus=$2; shift ;;
    --keep) keep=1 ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done
ntctl="$(dirname "$korax")/ntctl"
say() { printf '%s\n' "$*" >&2; }
die() { say "interleaved.sh: $*"; exit 1; }
has_server() { [[ ",$servers," == *",$1,"* ]]; }

for tool in nginx lighttpd wrk ab curl taskset python3; do
  command -v "$tool" >/dev/null ||
    die "$tool is missing; install with: apt-get install -y nginx lighttpd wrk apache2-utils curl util-linux python3"
done
[ -x "$korax" ] && [ -x "$ntctl" ] || die "no korax or ntctl at $korax"

cpus=$(nproc)
[ "$cpus" -ge 4 ] || die "needs at least 4 processors (servers and clients apart)"
if [ -z "$server_cpus" ]; then
  if [ "$small" = 1 ]; then server_cpus=0,1; else server_cpus="0-$((cpus / 2 - 1))"; fi
fi
CpuCount() { python3 -c 'import sys
n = 0
for part in sys.argv[1].split(","):
    a, _, b = part.partition("-"); n += int(b or a) - int(a) + 1
print(n)' "$1"; }
if [ -z "$client_cpus" ]; then
  first=$(( $(CpuCount "$server_cpus") ))
  client_cpus="$first-$((cpus - 1))"
fi
workers=$(CpuCount "$server_cpus")

if [ "$quick" = 1 ]; then
  seconds=2; ab_requests=2000; big_pairs=1
else
  seconds=10; ab_requests=20000; big_pairs=5
fi
[ "$small" = 1 ] && big_pairs=0
tool_timeout=180
big_mib=200

work=$(mktemp -d "${TMPDIR:-/tmp}/wendrake-interleaved.XXXXXX")
chmod 755 "$work"   # nginx's workers read the documents as another user
root="$work/root"; docroot="$work/docs"; rundir="$work/run"
mkdir -p "$docroot/list" "$rundir"
started_pids=()
cleanup() {
  local status=$? pid
  trap - EXIT INT TERM
  [ "${service_running:-0}" = 1 ] && ServiceStop || true
  for pid in "${started_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${started_pids[@]}"; do WaitGone "$pid" 10 || kill -KILL "$pid" 2>/dev/null || true; done
  if [ "$keep" = 1 ]; then say "kept $work"; else rm -rf "$work"; fi
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# shellcheck source=bench/peers-common.sh
. "$here/peers-common.sh"

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

python3 -c 'import sys; sys.stdout.write(("<p>Wendrake peers benchmark.</p>\n" * 40)[:1024])' \
  >"$docroot/doc1k.htm"
python3 -c 'import sys; sys.stdout.write(("<p>Wendrake peers benchmark.</p>\n" * 4000)[:102400])' \
  >"$docroot/doc100k.htm"
for i in $(seq -w 1 200); do printf 'file %s\n' "$i" >"$docroot/list/file$i.txt"; done
[ "$big_pairs" -gt 0 ] && head -c $((big_mib * 1024 * 1024)) /dev/urandom >"$docroot/big.bin"
chmod -R a+rX "$work"

declare -A port pids figure

# Pin PID...: every thread of the processes onto the servers' processors.
Pin() { local pid; for pid in "$@"; do taskset -a -p -c "$server_cpus" "$pid" >/dev/null; done; }

# The servers start on their processors (what a server reads as its processor count), and
# the script's own shell goes back to all of them afterwards.
taskset -p -c "$server_cpus" $$ >/dev/null
if has_server korax; then
  port[korax]=$(FreePort)
  ServiceCreate "${port[korax]}"
  ServiceNt reg set "$service_parameters" BrowsingEnabled REG_DWORD 1 >/dev/null
  ServiceStart "http://127.0.0.1:${port[korax]}/doc1k.htm" || die "korax did not start"
  Pin "$korax_pid"
  pids[korax]=$korax_pid
fi
if has_server nginx; then
  port[nginx]=$(FreePort)
  Render "$here/nginx.conf.in" "$rundir/nginx.conf" "${port[nginx]}"
  sed -i "s/^worker_processes auto;/worker_processes $workers;/" "$rundir/nginx.conf"
  nginx -p "$rundir" -c "$rundir/nginx.conf" >"$rundir/nginx.out" 2>&1 &
  started_pids+=($!); nginx_pid=$!
  WaitServing "http://127.0.0.1:${port[nginx]}/doc1k.htm" || die "nginx does not answer"
  pids[nginx]="$nginx_pid $(pgrep -P "$nginx_pid" | tr '\n' ' ')"
fi
if has_server lighttpd; then
  port[lighttpd]=$(FreePort)
  Render "$here/lighttpd.conf.in" "$rundir/lighttpd.conf" "${port[lighttpd]}"
  lighttpd -D -f "$rundir/lighttpd.conf" >"$rundir/lighttpd.out" 2>&1 &
  started_pids+=($!); pids[lighttpd]=$!
  WaitServing "http://127.0.0.1:${port[lighttpd]}/doc1k.htm" || die "lighttpd does not answer"
fi
taskset -p -c "0-$((cpus - 1))" $$ >/dev/null
for server in korax nginx lighttpd; do
  has_server $server || continue
  code=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:${port[$server]}/list/")
  [ "$code" = 200 ] || die "$server does not list /list/ ($code)"
done

# Ticks SERVER: utime+stime of the server's processes (all threads, ended or not).
Ticks() {
  local pid total=0
  for pid in ${pids[$1]}; do
    total=$((total + $(sed 's/^.*) //' "/proc/$pid/stat" | awk '{ print $12 + $13 }')))
  done
  echo "$total"
}
# Switches SERVER: context switches of the server's live threads.
Switches() {
  local pid total=0
  for pid in ${pids[$1]}; do
    total=$((total + $(cat /proc/"$pid"/task/*/status 2>/dev/null | awk '/ctxt_switches/ { n += $2 } END { print n + 0 }')))
  done
  echo "$total"
}
PerRequest() { awk -v t="$1" -v n="$2" -v hz="$(getconf CLK_TCK)" 'BEGIN { if (n > 0) printf "%.1f", t * 1e6 / hz / n; else print "-" }'; }

Client() { taskset -c "$client_cpus" timeout $tool_timeout "$@"; }

# Account NAME SERVER TICKS SWITCHES REQUESTS: the CPU time and switches per request.
Account() {
  figure[$1.$2.cpu]=$(PerRequest $(($(Ticks "$2") - $3)) "$5")
  figure[$1.$2.switches]=$(awk -v s=$(($(Switches "$2") - $4)) -v n="$5" 'BEGIN { if (n > 0) printf "%.2f", s / n; else print "-" }')
}

# Wrk NAME SERVER THREADS PATH: wrk with a new connection per request.
Wrk() {
  local out="$work/$1-$2.txt" ticks switches requests
  ticks=$(Ticks "$2"); switches=$(Switches "$2")
  Client wrk -t"$3" -c100 -d"${seconds}s" -H 'Connection: close' "http://127.0.0.1:${port[$2]}/$4" >"$out" 2>&1 ||
    { cat "$out" >&2; die "wrk failed on $2"; }
  requests=$(awk '/requests in/ { print $1 }' "$out")
  figure[$1.$2.rate]=$(awk '/^Requests\/sec:/ { printf "%.0f", $2 }' "$out")
  Account "$1" "$2" "$ticks" "$switches" "$requests"
}

# Ab NAME SERVER PROCESSES CONCURRENCY PATH: HTTP/1.0 clients, PROCESSES ab processes side
# by side (ab is one thread), their summed rate.
Ab() {
  local name=$1 server=$2 processes=$3 concurrency=$4 path=$5 ticks switches i abs=()
  ticks=$(Ticks "$server"); switches=$(Switches "$server")
  for ((i = 1; i <= processes; i++)); do
    Client ab -q -n $((ab_requests / processes)) -c "$concurrency" -s 30 \
      "http://127.0.0.1:${port[$server]}/$path" >"$work/$name-$server-$i.txt" 2>&1 &
    abs+=($!)
  done
  for i in "${abs[@]}"; do wait "$i" || die "ab failed on $server ($name)"; done
  figure[$name.$server.rate]=$(cat "$work/$name-$server"-*.txt | awk '/^Requests per second:/ { s += $4 } END { printf "%.0f", s }')
  local failed; failed=$(cat "$work/$name-$server"-*.txt | awk '/^Failed requests:/ { s += $3 } END { print s + 0 }')
  [ "$failed" = 0 ] || figure[$name.$server.rate]+="!"
  Account "$name" "$server" "$ticks" "$switches" $((ab_requests / processes * processes))
}

# Big SERVER: MiB/s of one curl transfer of the 200 MiB document, checked whole.
Big() {
  local result code size speed
  result=$(Client curl -s -o /dev/null -w '%{http_code} %{size_download} %{speed_download}' \
    "http://127.0.0.1:${port[$1]}/big.bin") || die "curl of the big document failed on $1"
  read -r code size speed <<<"$result"
  [ "$code" = 200 ] && [ "$size" = $((big_mib * 1024 * 1024)) ] || die "$1 sent $code, $size bytes"
  awk -v s="$speed" 'BEGIN { printf "%.0f", s / 1048576 }'
}

Each() {   # Each FUNCTION ARGS...: FUNCTION NAME SERVER ARGS for every server, in turn
  local function=$1 name=$2 server; shift 2
  for server in korax nginx lighttpd; do
    has_server $server && "$function" "$name" "$server" "$@"
  done
  return 0
}

rows=()
Row() { rows+=("$1|$2"); }   # Row NAME LABEL

say "servers on processors $server_cpus, clients on $client_cpus"
if [ "$small" = 1 ]; then
  Each Wrk doc_wrk4 4 doc1k.htm;            Row doc_wrk4 "wrk -t4 -c100 close, 1 KiB"
  Each Ab doc_ab 4 25 doc1k.htm;            Row doc_ab "4 ab -c25, 1 KiB"
  Each Ab list_ab 4 25 list/;               Row list_ab "4 ab -c25, listing of 200"
else
  Each Wrk doc_wrk4 4 doc1k.htm;            Row doc_wrk4 "wrk -t4 -c100 close, 1 KiB"
  Each Wrk doc_wrk8 8 doc1k.htm;            Row doc_wrk8 "wrk -t8 -c100 close, 1 KiB"
  Each Ab doc_ab50 1 50 doc1k.htm;          Row doc_ab50 "ab -c50, 1 KiB"
  Each Ab doc_ab200 1 200 doc1k.htm;        Row doc_ab200 "ab -c200, 1 KiB"
  Each Ab big_ab50 1 50 doc100k.htm;        Row big_ab50 "ab -c50, 100 KiB"
  Each Ab list_ab 8 12 list/;               Row list_ab "8 ab -c12, listing of 200"
fi

# The big document: pairs of transfers, korax and nginx in alternating order.
pair_ratios=()
if [ "$big_pairs" -gt 0 ] && has_server korax && has_server nginx; then
  for ((pair = 1; pair <= big_pairs; pair++)); do
    if [ $((pair % 2)) = 1 ]; then k=$(Big korax); n=$(Big nginx); else n=$(Big nginx); k=$(Big korax); fi
    pair_ratios+=("$(awk -v k="$k" -v n="$n" 'BEGIN { printf "%.2f", k / n }') ($k/$n)")
  done
fi

Ratio() { awk -v a="${1%!}" -v b="${2%!}" 'BEGIN { if (a == "" || b == "" || a == "-" || b == "-" || b + 0 == 0) print "-"; else printf "%.2fx", a / b }'; }
V() { echo "${figure[$1]:--}"; }

echo
echo "interleaved.sh $(date -u '+%Y-%m-%d %H:%M UTC'), $cpus processors; servers on $server_cpus" \
  "(nginx $workers workers), clients on $client_cpus; $([ $quick = 1 ] && echo quick || echo full) run;" \
  "load average before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg)"
echo "korax: $korax"
echo "rate in requests/s (! marks failed requests), cpu: server CPU per request in us," \
  "csw: context switches per request of the servers' live threads"
echo
printf '%-28s %8s %6s %5s %8s %6s %5s %8s %6s %5s %8s %8s\n' figure korax cpu csw nginx cpu csw \
  lighttpd cpu csw k/nginx "cpu k/n"
for row in "${rows[@]}"; do
  name=${row%%|*}; text=${row#*|}
  printf '%-28s %8s %6s %5s %8s %6s %5s %8s %6s %5s %8s %8s\n' "$text" \
    "$(V $name.korax.rate)" "$(V $name.korax.cpu)" "$(V $name.korax.switches)" \
    "$(V $name.nginx.rate)" "$(V $name.nginx.cpu)" "$(V $name.nginx.switches)" \
    "$(V $name.lighttpd.rate)" "$(V $name.lighttpd.cpu)" "$(V $name.lighttpd.switches)" \
    "$(Ratio "${figure[$name.korax.rate]:-}" "${figure[$name.nginx.rate]:-}")" \
    "$(Ratio "${figure[$name.korax.cpu]:-}" "${figure[$name.nginx.cpu]:-}")"
done
if [ ${#pair_ratios[@]} -gt 0 ]; then
  echo
  echo "${big_mib} MiB document, korax/nginx in $big_pairs interleaved pairs (MiB/s):" "${pair_ratios[@]}"
  printf '%s\n' "${pair_ratios[@]}" | sort -g | awk '{ r[NR] = $1 } END { printf "  median pair: %.2fx\n", r[int((NR + 1) / 2)] }'
fi
if has_server korax; then
  echo "korax threads at the end: $(awk '/^Threads:/ { print $2 }' "/proc/$korax_pid/status")"
fi

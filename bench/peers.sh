#!/usr/bin/env bash
# Runs korax, nginx and lighttpd side by side on loopback and prints each server's figures,
# korax's ratio to each peer from the same run and the targets korax is held to.
# Everything it starts lives in one temporary directory and is stopped when it ends.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bench/peers.sh [--quick] [--korax PATH] [--ntctl PATH] [--servers LIST]
                      [--no-acl] [--no-dynamic] [--profile N] [--keep] [--out FILE]
                      [--proxy] [--side-by-side] [--no-interleaved]
  --quick         a smoke run: short wrk runs, few ab requests, one curl
  --korax PATH    the korax to measure (default build/bin/korax, a RelWithDebInfo build)
  --ntctl PATH    the ntctl that writes korax's registry (default: beside korax)
  --servers LIST  comma-separated subset of korax,nginx,lighttpd (default: all three)
  --no-acl        skip korax's run with a global and a document access list
  --no-dynamic    skip the runs of bench/dynamic.sh (CGI and parsed documents beside
                  lighttpd) and bench/cgi-leaks.sh that follow the table
  --profile N     afterwards, run korax under callgrind for N requests (ab -c 1) and
                  print its top functions
  --keep          keep the temporary directory (configs, raw outputs, logs)
  --out FILE      also write the table to FILE
  --proxy         instead: korax and Squid as proxies in front of nginx, a cache hit of a
                  100 KiB document and its uncached relay (wrk and ab -c 50 through each)
  --side-by-side  only the figures run side by side: the segments of each kind of answer
                  (segments.sh) and the interleaved runs on many and on two processors
                  (interleaved.sh), without the table above them or the dynamic runs
  --no-interleaved  without those three after the table
EOF
}

here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/.." && pwd)

quick=0
korax="$checkout/build/bin/korax"
ntctl=""
servers="korax,nginx,lighttpd"
profile_requests=0
access_lists=1
dynamic=1
keep=0
out_file=""
proxy_run=0
classic=1
interleaved=1
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --korax) korax=$2; shift ;;
    --ntctl) ntctl=$2; shift ;;
    --servers) servers=$2; shift ;;
    --profile) profile_requests=$2; shift ;;
    --no-acl) access_lists=0 ;;
    --no-dynamic) dynamic=0 ;;
    --keep) keep=1 ;;
    --out) out_file=$2; shift ;;
    --proxy) proxy_run=1 ;;
    --side-by-side) classic=0; dynamic=0 ;;
    --no-interleaved) interleaved=0 ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done

# Durations. The full run gives the figures the targets judge; the quick one only shows that
# everything works.
if [ "$quick" = 1 ]; then
  wrk_seconds=2; ab_requests=2000; load_requests=4000; curl_runs=1
else
  wrk_seconds=10; ab_requests=20000; load_requests=20000; curl_runs=3
fi
load_clients=200        # the concurrency at which korax's memory per thread is judged
tool_timeout=180        # no single tool run may take longer than this, in seconds
big_mib=200

has_server() { [[ ",$servers," == *",$1,"* ]]; }
say() { printf '%s\n' "$*" >&2; }
die() { say "peers.sh: $*"; exit 1; }

# --- tools ------------------------------------------------------------------------------

ensure_packages() {
  local needed=(curl python3 wrk apache2-utils)
  has_server nginx && needed+=(nginx)
  has_server lighttpd && needed+=(lighttpd)
  [ "$proxy_run" = 1 ] && needed+=(nginx squid)
  [ "$profile_requests" -gt 0 ] && needed+=(valgrind)
  [ "$dynamic" = 1 ] && has_server korax && needed+=(gcc)
  local missing=() package
  for package in "${needed[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    say "The benchmark needs these Debian packages; install them with:"
    say "  sudo apt-get install -y ${missing[*]}"
    exit 1
  fi
  say "Installing ${missing[*]}"
  # Debian starts a freshly installed nginx or lighttpd on port 80; policy-rc.d keeps the
  # package scripts from starting anything while they install.
  local policy=/usr/sbin/policy-rc.d placed=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"; chmod 755 "$policy"; placed=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" \
      >/dev/null || { [ $placed = 1 ] && rm -f "$policy"; die "apt-get install failed"; }
  [ $placed = 1 ] && rm -f "$policy"
  return 0
}

# --- the temporary directory and cleanup ------------------------------------------------

work=""
started_pids=()      # peers started by this script, stopped by PID at the end
korax_running=0
sampler_pid=""

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  [ -n "$sampler_pid" ] && kill "$sampler_pid" 2>/dev/null || true
  [ "$korax_running" = 1 ] && StopKorax || true
  local pid
  for pid in "${started_pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${started_pids[@]}"; do
    WaitGone "$pid" 10 || kill -KILL "$pid" 2>/dev/null || true
  done
  if [ -n "$work" ]; then
    if [ "$keep" = 1 ]; then say "kept $work"; else rm -rf "$work"; fi
  fi
  exit $status
}

# shellcheck source=bench/peers-common.sh
. "$(dirname "$0")/peers-common.sh"


MakeDocuments() {
  mkdir -p "$docroot"
  # 1 KiB of printable text, so every server sends it as it is.
  python3 -c 'import sys; sys.stdout.write(("<p>Wendrake peers benchmark.</p>\n" * 40)[:1024])' \
    >"$docroot/doc1k.htm"
  head -c $((big_mib * 1024 * 1024)) /dev/urandom >"$docroot/big.bin"
  chmod 0755 "$work" "$docroot"; chmod 0644 "$docroot"/*
}

# --- the peers --------------------------------------------------------------------------

StartNginx() {
  nginx_port=$(FreePort)
  mkdir -p "$rundir"
  Render "$here/nginx.conf.in" "$rundir/nginx.conf" "$nginx_port"
  nginx -p "$rundir" -c "$rundir/nginx.conf" -t -q || die "nginx rejects its configuration"
  nginx -p "$rundir" -c "$rundir/nginx.conf" >"$rundir/nginx.out" 2>&1 &
  nginx_pid=$!; started_pids+=("$nginx_pid")
  WaitServing "http://127.0.0.1:$nginx_port/doc1k.htm" || die "nginx does not answer (see $rundir/nginx-error.log)"
}

StartLighttpd() {
  lighttpd_port=$(FreePort)
  mkdir -p "$rundir"
  Render "$here/lighttpd.conf.in" "$rundir/lighttpd.conf" "$lighttpd_port"
  lighttpd -t -f "$rundir/lighttpd.conf" >/dev/null || die "lighttpd rejects its configuration"
  lighttpd -D -f "$rundir/lighttpd.conf" >"$rundir/lighttpd.out" 2>&1 &
  lighttpd_pid=$!; started_pids+=("$lighttpd_pid")
  WaitServing "http://127.0.0.1:$lighttpd_port/doc1k.htm" || die "lighttpd does not answer (see $rundir/lighttpd-error.log)"
}

# --- korax as a service in its own system root -------------------------------------------

parameters='HKLM\SYSTEM\CurrentControlSet\Services\Wendrake\Parameters'
event_source='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Wendrake'

Nt() { WENDRAKE_ROOT="$root" "$ntctl" "$@"; }

# PrepareKorax: copies korax into the temporary directory (so that its processes are told
# from any other korax by their path), writes its Parameters and creates the service.
PrepareKorax() {
  [ -x "$korax" ] || die "no korax at $korax (build it, or name one with --korax)"
  [ -n "$ntctl" ] || ntctl="$(dirname "$korax")/ntctl"
  [ -x "$ntctl" ] || die "no ntctl at $ntctl (name one with --ntctl)"
  root="$work/root"; mkdir -p "$root" "$root/logs" "$work/bin"
  korax_image="$work/bin/korax"
  cp "$korax" "$korax_image"
  # A rebuild of the tree during the run must not pull the tools away under it.
  cp "$ntctl" "$work/bin/ntctl"; ntctl="$work/bin/ntctl"
  korax_port=$(FreePort)
  CreateService "$korax_image"
}

# CreateService IMAGE: the service "Wendrake" on IMAGE, as the installer creates it: the
# service first (its key must not exist yet), then its Parameters and the event source.
CreateService() {
  Nt svc create Wendrake "$1" --display "Wendrake Server" >/dev/null
  Nt reg set "$parameters" Directory REG_SZ "$docroot" >/dev/null
  Nt reg set "$parameters" PortNo REG_DWORD "$korax_port" >/dev/null
  Nt reg set "$parameters" LogDirectory REG_SZ "$root/logs" >/dev/null
  Nt reg set "$parameters" LoggingEnabled REG_DWORD 0 >/dev/null
  Nt reg set "$event_source" EventMessageFile REG_EXPAND_SZ "$korax_image" >/dev/null
  Nt reg set "$event_source" TypesSupported REG_DWORD 7 >/dev/null
}

# StartKorax LOGGING: starts the service with logging 0 or 1 through korax -start and finds
# its process.
StartKorax() {
  Nt reg set "$parameters" LoggingEnabled REG_DWORD "$1" >/dev/null
  korax_running=1      # from here on the cleanup stops it, whatever -start answers
  WENDRAKE_ROOT="$root" timeout 60 "$korax_image" -start >"$work/korax-start.out" 2>&1 ||
    { cat "$work/korax-start.out" >&2; die "korax -start failed"; }
  WaitServing "http://127.0.0.1:$korax_port/doc1k.htm" ||
    die "korax does not answer on port $korax_port (see $root/run/Wendrake.out)"
  korax_pid=$(KoraxPid) || die "cannot find korax's process"
}

# KoraxPid: the process serving the service, by the copied image's path; under valgrind
# the image is the tool, so the path is found among its arguments.
KoraxPid() {
  local pid
  pid=$(pgrep -o -f -- "$korax_image" | head -n 1)
  [ -n "$pid" ] && echo "$pid"
}

StopKorax() {
  local pid=${korax_pid:-}
  [ -n "$pid" ] || pid=$(KoraxPid) || true
  WENDRAKE_ROOT="$root" timeout 60 "$korax_image" -stop >"$work/korax-stop.out" 2>&1 ||
    say "korax -stop failed: $(cat "$work/korax-stop.out")"
  if [ -n "$pid" ] && ! WaitGone "$pid" 30; then
    say "korax ($pid) still runs after -stop; ending it"
    kill -KILL "$pid" 2>/dev/null || true
  fi
  korax_running=0; korax_pid=""
}

# --- korax with access control -----------------------------------------------------------

# The lists that govern the 1 KiB document: the global list in the data directory and the
# document's own list, a file of the document's name in the folder "$KORAX$.ACL" beside it.
# The rules name the client by an address mask, so each request is evaluated against both
# lists without a reverse lookup.
# shellcheck disable=SC2016  # the "$" characters belong to the names
global_list_name='$KORAX$.GAC'
# shellcheck disable=SC2016
document_list_folder='$KORAX$.ACL'
admit_rule=$'Allow-user:\t*, *, 127.*.*.*'
reject_rule=$'Reject-user:\t*, *, 127.*.*.*'

WriteList() { printf '%s\n' "$2" >"$1"; }   # WriteList PATH RULE: a list of one rule

# FlushAccessCache: control code 128, which the access-control editor sends after saving,
# makes the running korax read every list from disk again.
FlushAccessCache() {
  Nt svc control Wendrake 128 >"$work/korax-control.out" 2>&1 ||
    { cat "$work/korax-control.out" >&2; die "ntctl svc control Wendrake 128 failed"; }
}

ExpectStatus() {   # ExpectStatus CODE URL WHAT: dies unless URL answers CODE
  local code
  code=$(curl -s -o /dev/null -m 10 -w '%{http_code}' "$2" || true)
  [ "$code" = "$1" ] || die "korax answered $code, not $1, with $3"
}

# InstallAccessLists URL: writes the two admitting lists for URL's document into the
# running korax's data directory, after proving that korax reads each of them and reads
# them again after control code 128: a rejecting document list alone must answer 401, a
# rejecting global list alone 401, and then, both admitting and the cache flushed, 200
# (both rejecting lists are in the cache until the flush).
InstallAccessLists() {
  local url=$1 document_list="$docroot/$document_list_folder/${1##*/}"
  mkdir -p "$docroot/$document_list_folder"; chmod 0755 "$docroot/$document_list_folder"
  WriteList "$document_list" "$reject_rule"
  ExpectStatus 401 "$url" "a document list that rejects 127.*.*.* (is $document_list read?)"
  rm -f "$document_list"
  WriteList "$docroot/$global_list_name" "$reject_rule"
  ExpectStatus 401 "$url" "a global list that rejects 127.*.*.* (is $docroot/$global_list_name read?)"
  WriteList "$docroot/$global_list_name" "$admit_rule"
  WriteList "$document_list" "$admit_rule"
  FlushAccessCache
  ExpectStatus 200 "$url" "both lists admitting 127.*.*.* after control code 128"
}

RemoveAccessLists() {
  rm -rf "${docroot:?}/$document_list_folder" "${docroot:?}/$global_list_name"
  FlushAccessCache
}

# MeasureKoraxAcl: the wrk and ab -c 1 figures again on the running korax, every request
# passing through the global list and the document's own list.
MeasureKoraxAcl() {
  local doc="http://127.0.0.1:$korax_port/doc1k.htm"
  say "measuring korax with a global and a document access list"
  InstallAccessLists "$doc"
  MeasureWrk korax_acl "$doc"
  MeasureAb korax_acl "$doc" 1
  ExpectStatus 200 "$doc" "both lists admitting 127.*.*.* after the load"
  RemoveAccessLists
}

# --- measurements -----------------------------------------------------------------------

declare -A figure    # figure[server.name] = value

# MeasureWrk SERVER URL: requests per second with a new connection for every request.
MeasureWrk() {
  local output="$work/$1-wrk.txt"
  timeout $tool_timeout wrk -t8 -c100 -d"${wrk_seconds}s" -H 'Connection: close' "$2" >"$output" 2>&1 ||
    { cat "$output" >&2; die "wrk failed on $1"; }
  figure[$1.wrk]=$(awk '/^Requests\/sec:/ { printf "%.0f", $2 }' "$output")
  figure[$1.wrk_errors]=$(awk '/Socket errors:|Non-2xx/ { sub(/^ */, ""); printf "%s; ", $0 }' "$output")
}

# MeasureAb SERVER URL CLIENTS: p50 and p99 latency in ms from ab's percentile table, read
# from its CSV form, which keeps microseconds where the printed table rounds to whole ms.
MeasureAb() {
  local output="$work/$1-ab-c$3.txt" csv="$work/$1-ab-c$3.csv"
  timeout $tool_timeout ab -q -n "$ab_requests" -c "$3" -s 30 -e "$csv" "$2" >"$output" 2>&1 ||
    { cat "$output" >&2; die "ab -c $3 failed on $1"; }
  figure[$1.c$3_p50]=$(awk -F, '$1 == "50" { print $2 }' "$csv")
  figure[$1.c$3_p99]=$(awk -F, '$1 == "99" { print $2 }' "$csv")
  local failed
  failed=$(awk '/^Failed requests:/ { print $3 }' "$output")
  [ "${failed:-0}" = 0 ] || figure[$1.ab_errors]+="ab -c $3: $failed failed; "
}

# MeasureBig SERVER URL: MiB/s of one transfer of the big document (the median of
# curl_runs transfers), checking that the whole document arrived.
MeasureBig() {
  local speeds=() run result size speed
  for ((run = 0; run < curl_runs; run++)); do
    result=$(timeout $tool_timeout curl -s -o /dev/null -w '%{http_code} %{size_download} %{speed_download}' "$2") ||
      die "curl of the big document failed on $1"
    read -r code size speed <<<"$result"
    [ "$code" = 200 ] && [ "$size" = $((big_mib * 1024 * 1024)) ] ||
      die "$1 answered $code with $size bytes for the big document"
    speeds+=("$speed")
  done
  figure[$1.big]=$(printf '%s\n' "${speeds[@]}" | sort -g | awk '{ v[NR] = $1 } END { printf "%.0f", v[int((NR + 1) / 2)] / 1048576 }')
}

# CpuTicks PID...: "user system" time of the processes, threads ended or not, in clock
# ticks (utime and stime of /proc/PID/stat).
CpuTicks() {
  local pid user=0 system=0 fields
  for pid in "$@"; do
    fields=$(sed 's/^.*) //' "/proc/$pid/stat")     # the name may hold spaces
    read -r u s <<<"$(awk '{ print $12, $13 }' <<<"$fields")"
    user=$((user + u)); system=$((system + s))
  done
  echo "$user $system"
}

PerRequest() {   # PerRequest TICKS HZ: microseconds per request of the load
  awk -v t="$1" -v hz="$2" -v n="$load_requests" 'BEGIN { printf "%.1f", t * 1e6 / hz / n }'
}

StatusKiB() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }

# MeasureLoad SERVER URL PID...: CPU time per request under ab -c 200 over the processes
# given (nginx's master and workers, or one process).
MeasureLoad() {
  local server=$1 url=$2; shift 2
  local before after ticks_per_second user_before system_before user_after system_after
  ticks_per_second=$(getconf CLK_TCK)
  before=$(CpuTicks "$@")
  timeout $tool_timeout ab -q -n "$load_requests" -c $load_clients -s 30 "$url" >"$work/$server-ab-load.txt" 2>&1 ||
    { cat "$work/$server-ab-load.txt" >&2; die "ab -c $load_clients failed on $server"; }
  after=$(CpuTicks "$@")
  read -r user_before system_before <<<"$before"
  read -r user_after system_after <<<"$after"
  figure[$server.cpu_us]=$(PerRequest $((user_after + system_after - user_before - system_before)) "$ticks_per_second")
  figure[$server.sys_us]=$(PerRequest $((system_after - system_before)) "$ticks_per_second")
}

# MeasureClients SERVER URL PID...: eight ab processes side by side (-c 12 each, the load's
# requests shared among them): their summed rate and the CPU time per request of the
# processes given. A single ab at -c 200 runs at a whole processor itself, so this load
# is the one the client does not bound.
parallel_clients=8
MeasureClients() {
  local server=$1 url=$2; shift 2
  local before after client pids=() each=$((load_requests / parallel_clients))
  local user_before system_before user_after system_after
  before=$(CpuTicks "$@")
  for ((client = 1; client <= parallel_clients; client++)); do
    timeout $tool_timeout ab -q -n "$each" -c 12 -s 30 "$url" \
      >"$work/$server-ab-clients$client.txt" 2>&1 &
    pids+=($!)
  done
  for client in "${pids[@]}"; do
    wait "$client" || die "ab -c 12 (one of $parallel_clients) failed on $server"
  done
  after=$(CpuTicks "$@")
  read -r user_before system_before <<<"$before"
  read -r user_after system_after <<<"$after"
  figure[$server.clients_rate]=$(cat "$work/$server"-ab-clients*.txt |
    awk '/^Requests per second:/ { sum += $4 } END { printf "%.0f", sum }')
  figure[$server.clients_cpu_us]=$(awk -v t=$((user_after + system_after - user_before - system_before)) \
    -v hz="$(getconf CLK_TCK)" -v n=$((each * parallel_clients)) 'BEGIN { printf "%.1f", t * 1e6 / hz / n }')
}

# MeasureKoraxMemory URL: in a fresh korax, idle VmRSS, then VmHWM and the most threads
# seen while ab -c 200 runs, and the CPU time per request of that load; then the CPU
# time per request under eight clients.
MeasureKoraxMemory() {
  StartKorax 0
  sleep 0.5
  figure[korax.rss_idle]=$(StatusKiB "$korax_pid" VmRSS)
  local samples="$work/korax-threads.txt"
  ( while kill -0 "$korax_pid" 2>/dev/null; do StatusKiB "$korax_pid" Threads; sleep 0.02; done ) \
    >"$samples" 2>/dev/null &
  sampler_pid=$!
  MeasureLoad korax "$1" "$korax_pid"
  kill "$sampler_pid" 2>/dev/null || true; wait "$sampler_pid" 2>/dev/null || true; sampler_pid=""
  figure[korax.hwm]=$(StatusKiB "$korax_pid" VmHWM)
  figure[korax.threads]=$(sort -n "$samples" | tail -n 1)
  figure[korax.kib_per_thread]=$(awk -v h="${figure[korax.hwm]}" -v r="${figure[korax.rss_idle]}" \
    -v n=$load_clients 'BEGIN { printf "%.1f", (h - r) / n }')
  MeasureClients korax "$1" "$korax_pid"
  StopKorax
}

MeasureServer() {   # MeasureServer SERVER PORT [PID...] (PIDs for CPU time; none skips it)
  local server=$1 port=$2; shift 2
  local doc="http://127.0.0.1:$port/doc1k.htm"
  say "measuring $server"
  MeasureWrk "$server" "$doc"
  MeasureAb "$server" "$doc" 1
  MeasureAb "$server" "$doc" 50
  [ "$server" = korax_log ] || MeasureBig "$server" "http://127.0.0.1:$port/big.bin"
  [ $# -gt 0 ] && MeasureLoad "$server" "$doc" "$@" && MeasureClients "$server" "$doc" "$@"
  return 0
}

MeasureKorax() {
  StartKorax 0
  MeasureServer korax "$korax_port"
  [ "$access_lists" = 1 ] && MeasureKoraxAcl
  StopKorax
  StartKorax 1
  MeasureServer korax_log "$korax_port"
  figure[korax_log.lines]=$(cat "$root"/logs/* 2>/dev/null | wc -l)
  StopKorax
  MeasureKoraxMemory "http://127.0.0.1:$korax_port/doc1k.htm"
}

# ProfileKorax N: korax under callgrind for N requests at ab -c 1; prints the top functions.
ProfileKorax() {
  local wrapper="$work/bin/korax-callgrind" profile="$work/callgrind.out"
  command -v valgrind >/dev/null || die "valgrind is not installed"
  cat >"$wrapper" <<EOF
#!/bin/sh
exec valgrind --tool=callgrind --collect-systime=usec --callgrind-out-file=$profile --log-file=$work/callgrind.log "$korax_image" "\$@"
EOF
  chmod 755 "$wrapper"
  say "profiling korax under callgrind ($1 requests, ab -c 1)"
  Nt svc delete Wendrake >/dev/null && CreateService "$wrapper"
  StartKorax 0
  timeout 600 ab -q -n "$1" -c 1 -s 60 "http://127.0.0.1:$korax_port/doc1k.htm" >"$work/korax-ab-profile.txt" 2>&1 ||
    die "ab under callgrind failed"
  StopKorax
  [ -s "$profile" ] || die "callgrind wrote no profile (see $work/callgrind.log)"
  echo
  echo "korax under callgrind, $1 requests of the 1 KiB document at ab -c 1."
  echo "Ir counts instructions run in korax's own process; sysTime is the wall-clock time"
  echo "in system calls in microseconds (waits included: poll, futex and recv mostly wait)."
  echo; echo "columns: Ir, sysCount, sysTime (us), function"
  echo; echo "by instructions, self:";       Annotate "$profile" Ir no
  echo; echo "by instructions, inclusive:";  Annotate "$profile" Ir yes
  echo; echo "by system-call time, self:";   Annotate "$profile" sysTime no
  [ "$keep" = 1 ] && echo "profile: $profile"
  return 0
}

# Annotate PROFILE EVENT INCLUSIVE: the top 25 functions of a callgrind profile.
Annotate() {
  callgrind_annotate --sort="$2" --inclusive="$3" --threshold=100 "$1" 2>/dev/null |
    sed -E -e 's| \[[^]]*/([^]/]+)\]$| [\1]|' -e "s|$checkout/||" |
    awk '/file:function/ { table = 1; getline; next }
         table && NF && shown < 25 {
           # Inclusive costs of recursive thread entries add up to more than the total;
           # a function appears again under each file its code was inlined from.
           key = $0; sub(/ \[[^]]*\]$/, "", key); sub(/^.*\.(cpp|cc|c|h|S):/, "", key)
           if (seen[key]++) next
           if (match($0, /\( *[0-9.]+%\)/) && substr($0, RSTART + 1, RLENGTH - 3) + 0 > 100) next
           print; shown++ }'
}

# --- the table --------------------------------------------------------------------------

Ratio() {   # Ratio A B: A/B with two decimals, "-" when either is missing or B is 0
  awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b + 0 == 0) print "-"; else printf "%.2fx", a / b }'
}

Value() { local v=${figure[$1]:-}; echo "${v:--}"; }

PrintTable() {
  local row name label
  printf '%-28s %10s %10s %10s %10s %10s %10s %11s %8s %8s\n' \
    figure korax "korax+log" "korax+acl" nginx lighttpd "k/nginx" "k/lighttpd" "log/k" "acl/k"
  for row in "wrk:wrk -c100 close, req/s" "c1_p50:ab -c1 p50, ms" "c1_p99:ab -c1 p99, ms" \
             "c50_p50:ab -c50 p50, ms" "c50_p99:ab -c50 p99, ms" "big:${big_mib} MiB curl, MiB/s" \
             "cpu_us:CPU/request at -c200, us" "sys_us:  of which system, us" \
             "clients_rate:8 ab -c12, req/s" "clients_cpu_us:CPU/request at 8 ab -c12, us"; do
    name=${row%%:*}; label=${row#*:}
    printf '%-28s %10s %10s %10s %10s %10s %10s %11s %8s %8s\n' "$label" \
      "$(Value korax.$name)" "$(Value korax_log.$name)" "$(Value korax_acl.$name)" \
      "$(Value nginx.$name)" "$(Value lighttpd.$name)" \
      "$(Ratio "${figure[korax.$name]:-}" "${figure[nginx.$name]:-}")" \
      "$(Ratio "${figure[korax.$name]:-}" "${figure[lighttpd.$name]:-}")" \
      "$(Ratio "${figure[korax_log.$name]:-}" "${figure[korax.$name]:-}")" \
      "$(Ratio "${figure[korax_acl.$name]:-}" "${figure[korax.$name]:-}")"
  done
  if has_server korax; then
    echo
    printf 'korax memory at ab -c%d: idle VmRSS %s KiB, VmHWM %s KiB, most threads seen %s,\n' \
      $load_clients "$(Value korax.rss_idle)" "$(Value korax.hwm)" "$(Value korax.threads)"
    printf '  (VmHWM - idle VmRSS) / %d = %s KiB per connection thread; %s log lines written\n' \
      $load_clients "$(Value korax.kib_per_thread)" "$(Value korax_log.lines)"
  fi
  local server errors=""
  for server in korax korax_log korax_acl nginx lighttpd; do
    [ -n "${figure[$server.wrk_errors]:-}${figure[$server.ab_errors]:-}" ] &&
      errors+="  $server: ${figure[$server.wrk_errors]:-}${figure[$server.ab_errors]:-}"$'\n'
  done
  [ -n "$errors" ] && printf '\nerrors reported by the load tools:\n%s' "$errors"
  echo
  printf '%-48s %10s %10s  %s\n' target value needed result
  Target "wrk: korax / lighttpd" "$(Ratio "${figure[korax.wrk]:-}" "${figure[lighttpd.wrk]:-}")" ">=" 1.0
  Target "wrk: korax / nginx" "$(Ratio "${figure[korax.wrk]:-}" "${figure[nginx.wrk]:-}")" ">=" 1.0
  Target "CPU per request: korax / nginx" "$(Ratio "${figure[korax.cpu_us]:-}" "${figure[nginx.cpu_us]:-}")" "<=" 1.0
  Target "CPU per request at 8 ab -c12: korax / nginx" "$(Ratio "${figure[korax.clients_cpu_us]:-}" "${figure[nginx.clients_cpu_us]:-}")" "<=" 1.0
  Target "p50 at ab -c1: korax / nginx" "$(Ratio "${figure[korax.c1_p50]:-}" "${figure[nginx.c1_p50]:-}")" "<=" 1.0
  Target "p99 at ab -c50: korax / nginx" "$(Ratio "${figure[korax.c50_p99]:-}" "${figure[nginx.c50_p99]:-}")" "<=" 1.0
  Target "${big_mib} MiB document: korax / nginx" "$(Ratio "${figure[korax.big]:-}" "${figure[nginx.big]:-}")" ">=" 0.9
  Target "wrk with durable logging: korax+log / korax" "$(Ratio "${figure[korax_log.wrk]:-}" "${figure[korax.wrk]:-}")" ">=" 0.8
  Target "wrk with access lists: korax+acl / korax" "$(Ratio "${figure[korax_acl.wrk]:-}" "${figure[korax.wrk]:-}")" ">=" 0.95
  Target "resident per connection thread at -c200, KiB" "$(Value korax.kib_per_thread)" "<=" 64
}

Target() {   # Target LABEL VALUE OP LIMIT
  local result
  result=$(awk -v v="${2%x}" -v op="$3" -v l="$4" 'BEGIN {
    if (v == "-" || v == "") { print "not measured"; exit }
    ok = (op == ">=") ? (v + 0 >= l + 0) : (v + 0 <= l + 0)
    print ok ? "met" : "missed" }')
  printf '%-48s %10s %10s  %s\n' "$1" "$2" "$3 $4" "$result"
}

# --- the proxy run: korax and Squid in front of nginx -----------------------------------

proxy_doc=doc100k.htm

StartSquid() {   # StartSquid cache|relay: Squid with its memory cache, or caching nothing
  squid_port=$(FreePort)
  mkdir -p "$rundir/squid"; chown proxy:proxy "$rundir/squid" 2>/dev/null || true
  Render "$here/squid.conf.in" "$rundir/squid.conf" "$squid_port"
  [ "$1" = relay ] && echo "cache deny all" >>"$rundir/squid.conf"
  squid -N -f "$rundir/squid.conf" >"$rundir/squid/out.log" 2>&1 &
  squid_pid=$!; started_pids+=("$squid_pid")
  local tries=150
  until [ "$(curl -s -o /dev/null -m 2 -x "http://127.0.0.1:$squid_port" -w '%{http_code}' "$origin_url" 2>/dev/null)" = 200 ]; do
    tries=$((tries - 1)); [ $tries -le 0 ] && die "squid does not answer (see $rundir/squid/cache.log)"
    sleep 0.1
  done
}

StopSquid() {
  kill -TERM "$squid_pid" 2>/dev/null || true
  WaitGone "$squid_pid" 15 || kill -KILL "$squid_pid" 2>/dev/null || true
}

# MeasureProxyWrk NAME PROXY_PORT: requests per second through the proxy, a new connection
# for every request (korax closes every connection; Squid is held to the same).
MeasureProxyWrk() {
  local output="$work/$1-wrk.txt"
  PROXY_TARGET="$origin_url" timeout $tool_timeout wrk -t8 -c100 -d"${wrk_seconds}s" \
    -H 'Connection: close' -s "$here/proxy.lua" "http://127.0.0.1:$2/" >"$output" 2>&1 ||
    { cat "$output" >&2; die "wrk failed on $1"; }
  figure[$1.wrk]=$(awk '/^Requests\/sec:/ { printf "%.0f", $2 }' "$output")
  figure[$1.wrk_errors]=$(awk '/Socket errors:|Non-2xx/ { sub(/^ */, ""); printf "%s; ", $0 }' "$output")
}

# MeasureProxyAb NAME PROXY_PORT: p50 and p99 in ms at ab -c 50 through the proxy.
MeasureProxyAb() {
  local output="$work/$1-ab-c50.txt" csv="$work/$1-ab-c50.csv"
  timeout $tool_timeout ab -q -n "$ab_requests" -c 50 -s 30 -X "127.0.0.1:$2" -e "$csv" \
    "$origin_url" >"$output" 2>&1 || { cat "$output" >&2; die "ab -c 50 failed on $1"; }
  figure[$1.c50_p50]=$(awk -F, '$1 == "50" { print $2 }' "$csv")
  figure[$1.c50_p99]=$(awk -F, '$1 == "99" { print $2 }' "$csv")
  local failed
  failed=$(awk '/^Failed requests:/ { print $3 }' "$output")
  [ "${failed:-0}" = 0 ] || figure[$1.ab_errors]+="ab -c 50: $failed failed; "
}

MeasureProxy() {   # MeasureProxy NAME PROXY_PORT
  say "measuring $1"
  MeasureProxyWrk "$1" "$2"
  MeasureProxyAb "$1" "$2"
}

# ProxyRun: nginx as the origin of a 100 KiB document; korax with its cache (after one
# fill, every request a hit) and without it; Squid with its memory cache and without.
ProxyRun() {
  python3 -c 'import sys; sys.stdout.write(("<p>Wendrake proxy benchmark.</p>\n" * 4000)[:102400])' \
    >"$docroot/$proxy_doc"
  chmod 0644 "$docroot/$proxy_doc"
  StartNginx
  origin_url="http://127.0.0.1:$nginx_port/$proxy_doc"
  PrepareKorax
  mkdir -p "$work/cache"
  Nt reg set "$parameters" ProxyServerEnabled REG_DWORD 1 >/dev/null
  Nt reg set "$parameters" ProxyCacheDirectory REG_SZ "$work/cache" >/dev/null

  Nt reg set "$parameters" ProxyCachingEnabled REG_DWORD 1 >/dev/null
  StartKorax 0
  curl -s -o /dev/null -x "http://127.0.0.1:$korax_port" "$origin_url"
  [ -n "$(ls "$work/cache")" ] || die "korax stored nothing for $origin_url"
  MeasureProxy korax_hit "$korax_port"
  StopKorax
  Nt reg set "$parameters" ProxyCachingEnabled REG_DWORD 0 >/dev/null
  StartKorax 0
  MeasureProxy korax_relay "$korax_port"
  StopKorax

  StartSquid cache
  curl -s -o /dev/null -x "http://127.0.0.1:$squid_port" "$origin_url"
  curl -s -D - -o /dev/null -x "http://127.0.0.1:$squid_port" "$origin_url" | grep -qi '^X-Cache: HIT' ||
    die "squid does not answer $origin_url from its cache"
  MeasureProxy squid_hit "$squid_port"
  StopSquid
  StartSquid relay
  MeasureProxy squid_relay "$squid_port"
  StopSquid
}

PrintProxyTable() {
  local row name label
  printf '%-26s %10s %10s %10s %10s %10s %10s\n' figure "korax hit" "Squid hit" "k/S hit" \
    "korax relay" "Squid relay" "k/S relay"
  for row in "wrk:wrk -c100 close, req/s" "c50_p50:ab -c50 p50, ms" "c50_p99:ab -c50 p99, ms"; do
    name=${row%%:*}; label=${row#*:}
    printf '%-26s %10s %10s %10s %10s %10s %10s\n' "$label" \
      "$(Value korax_hit.$name)" "$(Value squid_hit.$name)" \
      "$(Ratio "${figure[korax_hit.$name]:-}" "${figure[squid_hit.$name]:-}")" \
      "$(Value korax_relay.$name)" "$(Value squid_relay.$name)" \
      "$(Ratio "${figure[korax_relay.$name]:-}" "${figure[squid_relay.$name]:-}")"
  done
  local server errors=""
  for server in korax_hit squid_hit korax_relay squid_relay; do
    [ -n "${figure[$server.wrk_errors]:-}${figure[$server.ab_errors]:-}" ] &&
      errors+="  $server: ${figure[$server.wrk_errors]:-}${figure[$server.ab_errors]:-}"$'\n'
  done
  [ -n "$errors" ] && printf '\nerrors reported by the load tools:\n%s' "$errors"
  echo
  printf '%-48s %10s %10s  %s\n' target value needed result
  Target "wrk, cache hit: korax / Squid" "$(Ratio "${figure[korax_hit.wrk]:-}" "${figure[squid_hit.wrk]:-}")" ">=" 1.0
  Target "wrk, uncached relay: korax / Squid" "$(Ratio "${figure[korax_relay.wrk]:-}" "${figure[squid_relay.wrk]:-}")" ">=" 1.0
  Target "p99 at ab -c50, cache hit: korax / Squid" "$(Ratio "${figure[korax_hit.c50_p99]:-}" "${figure[squid_hit.c50_p99]:-}")" "<=" 1.0
  Target "p99 at ab -c50, relay: korax / Squid" "$(Ratio "${figure[korax_relay.c50_p99]:-}" "${figure[squid_relay.c50_p99]:-}")" "<=" 1.0
}

# --- the run ----------------------------------------------------------------------------

ensure_packages
load_before=$(cut -d' ' -f1-3 /proc/loadavg)   # other work on the machine skews every figure
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
work=$(mktemp -d "${TMPDIR:-/tmp}/wendrake-peers.XXXXXX")
trap cleanup EXIT
trap 'exit 130' INT TERM
docroot="$work/docs"; rundir="$work/run"
MakeDocuments

if [ "$proxy_run" = 1 ]; then
  ProxyRun
  {
    echo
    echo "peers.sh --proxy $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $([ $quick = 1 ] && echo quick || echo full) run;" \
      "wrk ${wrk_seconds}s, ab -n $ab_requests -c 50; 100 KiB document from nginx on loopback;" \
      "load average before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "korax: $korax"
    echo "squid: $(squid -v | sed -n 's/^Squid Cache: Version //p'), memory cache, 1 worker"
    echo
    PrintProxyTable
  } | tee ${out_file:+"$out_file"}
  exit 0
fi

# The figures of one server after another, then korax's ratios and targets.
ClassicRun() {
  has_server korax && PrepareKorax
  has_server nginx && StartNginx
  has_server lighttpd && StartLighttpd
  say "servers: ${korax_port:+korax $korax_port }${nginx_port:+nginx $nginx_port }${lighttpd_port:+lighttpd $lighttpd_port}"

  if has_server nginx; then
    MeasureServer nginx "$nginx_port" "$nginx_pid" $(pgrep -P "$nginx_pid")
  fi
  if has_server lighttpd; then
    MeasureServer lighttpd "$lighttpd_port" "$lighttpd_pid"
  fi
  has_server korax && MeasureKorax

  {
    echo
    echo "peers.sh $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $([ $quick = 1 ] && echo quick || echo full) run;" \
      "wrk ${wrk_seconds}s, ab -n $ab_requests, load ab -n $load_requests -c $load_clients;" \
      "load average before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg)"
    has_server korax && echo "korax: $korax"
    has_server nginx && echo "nginx: $(nginx -v 2>&1 | sed 's/^nginx version: //'), $(pgrep -c -P "$nginx_pid") workers"
    has_server lighttpd && echo "lighttpd: $(lighttpd -v | sed 's/ .*//')"
    echo
    PrintTable
  } | tee ${out_file:+"$out_file"}
}

# The figures run side by side: every segment of each kind of answer counted in a network
# namespace of its own, then all servers running at once and measured in turn for every
# figure, on half the processors and on two (the load on the others).
InterleavedRun() {
  local args=(--korax "$korax" --servers "$servers")
  [ "$quick" = 1 ] && args+=(--quick)
  {
    "$here/segments.sh" --korax "$korax" --servers "$servers" ||
      echo "segments.sh failed (it needs root for its network namespace)"
    "$here/interleaved.sh" "${args[@]}" || echo "interleaved.sh failed"
    "$here/interleaved.sh" --small "${args[@]}" || echo "interleaved.sh --small failed"
  } | tee -a ${out_file:+"$out_file"}
}

[ "$classic" = 1 ] && ClassicRun
[ "$classic" = 0 ] && [ -n "$out_file" ] && : >"$out_file"
[ "$interleaved" = 1 ] && has_server korax && InterleavedRun

if [ "$profile_requests" -gt 0 ] && has_server korax; then
  ProfileKorax "$profile_requests"
fi

# The dynamic content: korax's programs and parsed documents beside lighttpd (when it is
# among the servers), then the leak check of korax's programs. Each starts its own servers
# in its own temporary directory; a leak makes this script end with 1 after the rest.
dynamic_status=0
if [ "$dynamic" = 1 ] && has_server korax; then
  dynamic_args=(--korax "$korax" --ntctl "$ntctl")
  [ "$keep" = 1 ] && dynamic_args+=(--keep)
  if has_server lighttpd; then
    quick_args=()
    [ "$quick" = 1 ] && quick_args=(--quick)
    "$here/dynamic.sh" "${dynamic_args[@]}" "${quick_args[@]}" | tee -a ${out_file:+"$out_file"}
  fi
  "$here/cgi-leaks.sh" "${dynamic_args[@]}" | tee -a ${out_file:+"$out_file"} || dynamic_status=$?
fi
exit $dynamic_status

#!/usr/bin/env bash
# The HTTPS benchmark: korax's secure listener beside nginx, with the same certificate (ECDSA
# P-256, self-signed for localhost) and protocol (TLS 1.3), one server after the other, on
# loopback. Two loads: a new connection, and so a full handshake, for every request of a
# 1 KiB document (wrk with "Connection: close"), with each server's CPU time per request;
# and a 200 MiB document over one connection (curl). Everything it starts lives in one
# temporary directory and is stopped by PID when it ends.
set -euo pipefail

usage() {
  cat <<'TEXT'
usage: bench/tls.sh [--quick] [--korax PATH] [--ntctl PATH] [--keep] [--out FILE]
  --quick        a smoke run: 2 s of wrk and a 20 MiB document
  --korax PATH   the korax to measure (default build/bin/korax)
  --ntctl PATH   the ntctl that writes korax's registry (default: beside korax)
  --keep         keep the temporary directory (documents, configs, raw outputs)
  --out FILE     also write the table to FILE
TEXT
}

here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/.." && pwd)
korax="$checkout/build/bin/korax"
ntctl=""
quick=0
keep=0
out_file=""
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --korax) korax=$2; shift ;;
    --ntctl) ntctl=$2; shift ;;
    --keep) keep=1 ;;
    --out) out_file=$2; shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done
[ -n "$ntctl" ] || ntctl="$(dirname "$korax")/ntctl"

if [ "$quick" = 1 ]; then
  wrk_seconds=2; big_mib=20
else
  wrk_seconds=10; big_mib=200
fi
wrk_threads=2
wrk_connections=16
tool_timeout=120     # no single tool run may take longer than this, in seconds

say() { printf '%s\n' "$*" >&2; }
die() { say "tls.sh: $*"; exit 1; }

for tool in nginx wrk curl openssl python3; do
  command -v "$tool" >/dev/null ||
    die "$tool is missing; install with: sudo apt-get install -y nginx wrk curl openssl python3"
done
[ -x "$korax" ] || die "no korax at $korax (build it, or name one with --korax)"
[ -x "$ntctl" ] || die "no ntctl at $ntctl (name one with --ntctl)"

work=$(mktemp -d "${TMPDIR:-/tmp}/wendrake-tls-XXXXXX")
docroot="$work/docs"; rundir="$work/run"; root="$work/root"
started_pids=()
# shellcheck source=bench/peers-common.sh
. "$here/peers-common.sh"

cleanup() {
  [ "$service_running" = 1 ] && ServiceStop
  for pid in "${started_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started_pids[@]}"; do WaitGone "$pid" 10 || kill -KILL "$pid" 2>/dev/null || true; done
  if [ "$keep" = 1 ]; then say "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

mkdir -p "$docroot" "$rundir" "$root"
head -c 1024 /dev/zero | tr '\0' 'x' >"$docroot/doc1k.htm"
head -c "$((big_mib * 1024 * 1024))" /dev/urandom >"$docroot/big.bin"
certificate="$work/localhost.crt"; key="$work/localhost.key"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 \
  -keyout "$key" -out "$certificate" 2>/dev/null
# nginx's workers run as another user: they must reach the documents.
chmod 0755 "$work" "$docroot"; chmod 0644 "$docroot"/*

# CpuTicks PID...: user and system time of the processes (all their threads), in ticks.
CpuTicks() {
  local total=0 pid
  for pid in "$@"; do
    total=$((total + $(sed 's/^.*) //' "/proc/$pid/stat" | awk '{ print $12 + $13 }')))
  done
  echo "$total"
}

declare -A figure
# Measure NAME URL PID...: the two loads against URL, CPU of the PIDs.
Measure() {
  local name=$1 url=$2; shift 2
  local before after output
  before=$(CpuTicks "$@")
  output=$(timeout "$tool_timeout" wrk -t"$wrk_threads" -c"$wrk_connections" -d"${wrk_seconds}s" \
    -H 'Connection: close' "$url/doc1k.htm" 2>&1) || die "wrk failed against $name: $output"
  after=$(CpuTicks "$@")
  printf '%s\n' "$output" >"$work/wrk-$name.out"
  grep -q 'Non-2xx\|Socket errors' <<<"$output" && say "$name: wrk saw errors: $output"
  local requests
  requests=$(awk '/requests in/ { print $1 }' <<<"$output")
  figure[$name.rate]=$(awk -v n="$requests" -v s="$wrk_seconds" 'BEGIN { printf "%.0f", n / s }')
  figure[$name.cpu_us]=$(awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" -v n="$requests" \
    'BEGIN { printf "%.1f", t * 1e6 / hz / n }')
  local best=0 speed
  for _ in 1 2; do
    speed=$(timeout "$tool_timeout" curl -s --cacert "$certificate" -o /dev/null \
      -w '%{speed_download}' "$url/big.bin") || die "curl failed against $name"
    best=$(awk -v a="$best" -v b="$speed" 'BEGIN { print (b > a) ? b : a }')
  done
  figure[$name.mibs]=$(awk -v b="$best" 'BEGIN { printf "%.0f", b / 1048576 }')
}

# --- nginx ---------------------------------------------------------------------------------
nginx_port=$(FreePort)
cat >"$rundir/nginx.conf" <<CONF
worker_processes auto;
pid $rundir/nginx.pid;
error_log $rundir/nginx-error.log warn;
daemon off;
events { worker_connections 8192; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    default_type application/octet-stream;
    client_body_temp_path $rundir/nginx-body;
    proxy_temp_path $rundir/nginx-proxy;
    fastcgi_temp_path $rundir/nginx-fastcgi;
    uwsgi_temp_path $rundir/nginx-uwsgi;
    scgi_temp_path $rundir/nginx-scgi;
    server {
        listen 127.0.0.1:$nginx_port ssl backlog=4096;
        ssl_certificate $certificate;
        ssl_certificate_key $key;
        ssl_protocols TLSv1.3;
        root $docroot;
    }
}
CONF
nginx -p "$rundir" -c "$rundir/nginx.conf" -t -q || die "nginx rejects its configuration"
nginx -p "$rundir" -c "$rundir/nginx.conf" >"$rundir/nginx.out" 2>&1 &
nginx_pid=$!; started_pids+=("$nginx_pid")
nginx_url="https://localhost:$nginx_port"
tries=150
until curl -s -o /dev/null --cacert "$certificate" "$nginx_url/doc1k.htm"; do
  tries=$((tries - 1)); [ $tries -le 0 ] && die "nginx does not answer (see $rundir/nginx-error.log)"
  sleep 0.1
done
# shellcheck disable=SC2046
Measure nginx "$nginx_url" "$nginx_pid" $(pgrep -P "$nginx_pid")
kill "$nginx_pid"; WaitGone "$nginx_pid" 10 || kill -KILL "$nginx_pid"

# --- korax ---------------------------------------------------------------------------------
korax_port=$(FreePort); secure_port=$(FreePort)
ServiceCreate "$korax_port"
ServiceNt reg set "$service_parameters" SecurePortNo REG_DWORD "$secure_port" >/dev/null
ServiceNt reg set "$service_parameters" CertificateFile REG_SZ "$certificate" >/dev/null
ServiceNt reg set "$service_parameters" PrivateKeyFile REG_SZ "$key" >/dev/null
ServiceStart "http://127.0.0.1:$korax_port/doc1k.htm" || die "korax does not start"
Measure korax "https://localhost:$secure_port" "$korax_pid"
ServiceStop

# --- table ---------------------------------------------------------------------------------
Ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
{
  echo "HTTPS, TLS 1.3, ECDSA P-256 ($(nproc) cores, load average: $(cut -d' ' -f1-3 /proc/loadavg))"
  printf '%-44s %10s %10s %8s\n' "" korax nginx k/nginx
  printf '%-44s %10s %10s %8s\n' "new connection per request, 1 KiB: req/s" \
    "${figure[korax.rate]}" "${figure[nginx.rate]}" "$(Ratio "${figure[korax.rate]}" "${figure[nginx.rate]}")"
  printf '%-44s %10s %10s %8s\n' "  server CPU per request (us)" \
    "${figure[korax.cpu_us]}" "${figure[nginx.cpu_us]}" "$(Ratio "${figure[korax.cpu_us]}" "${figure[nginx.cpu_us]}")"
  printf '%-44s %10s %10s %8s\n' "$big_mib MiB over one connection: MiB/s" \
    "${figure[korax.mibs]}" "${figure[nginx.mibs]}" "$(Ratio "${figure[korax.mibs]}" "${figure[nginx.mibs]}")"
  echo "targets: req/s >= 1.0x nginx, CPU per request <= nginx, MiB/s >= 0.9x nginx"
} | tee ${out_file:+"$out_file"}

#!/usr/bin/env bash
# What counting costs: korax's rate for a 1 KiB document with the metrics off and on (a
# MetricsUrl set, every request counted), under wrk with a new connection per request, in
# alternating rounds so that a change in the machine's load falls on both. Prints each
# round, the median of each side and their ratio (the target: on >= 0.97 x off). Everything
# it starts lives in one temporary directory and is stopped by PID when it ends.
set -euo pipefail

usage() {
  cat <<'TEXT'
usage: bench/metrics.sh [--korax PATH] [--seconds N] [--rounds N] [--keep]
  --korax PATH   the korax to measure (default build/bin/korax; ntctl is taken from beside it)
  --seconds N    the length of each wrk run (default 10)
  --rounds N     the rounds of each side, off and on in turn (default 3)
  --keep         keep the temporary directory
TEXT
}

here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/.." && pwd)
korax="$checkout/build/bin/korax"
seconds=10
rounds=3
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --korax) korax=$2; shift ;;
    --seconds) seconds=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --keep) keep=1 ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done
ntctl="$(dirname "$korax")/ntctl"

say() { printf '%s\n' "$*" >&2; }
die() { say "metrics.sh: $*"; exit 1; }

for tool in wrk curl python3; do
  command -v "$tool" >/dev/null || die "$tool is missing; install with: sudo apt-get install -y wrk curl python3"
done
[ -x "$korax" ] || die "no korax at $korax"
[ -x "$ntctl" ] || die "no ntctl at $ntctl"

work=$(mktemp -d "${TMPDIR:-/tmp}/wendrake-metrics-XXXXXX")
docroot="$work/docs"; root="$work/root"

# shellcheck source=bench/peers-common.sh
. "$here/peers-common.sh"

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  [ "$service_running" = 1 ] && ServiceStop || true
  if [ "$keep" = 1 ]; then say "kept $work"; else rm -rf "$work"; fi
  exit $status
}
trap cleanup EXIT INT TERM

mkdir -p "$docroot"
head -c 1024 /dev/zero | tr '\0' 'x' >"$docroot/doc1k.htm"
port=$(FreePort)
ServiceCreate "$port"
url="http://127.0.0.1:$port/doc1k.htm"

# Rate SIDE: one wrk run against a korax started with the metrics SIDE ("off" or "on").
Rate() {
  if [ "$1" = on ]; then
    ServiceNt reg set "$service_parameters" MetricsUrl REG_SZ /metrics >/dev/null
  else
    ServiceNt reg delete "$service_parameters" MetricsUrl >/dev/null 2>&1 || true
  fi
  ServiceStart "$url" || die "korax did not start"
  if [ "$1" = on ]; then
    curl -s -f "http://127.0.0.1:$port/metrics" | grep -q '^wendrake_requests_total' ||
      die "the metrics page does not answer"
  fi
  local output="$work/wrk-$1-$2.txt"
  timeout $((seconds + 60)) wrk -t4 -c32 -d"${seconds}s" -H 'Connection: close' "$url" >"$output" 2>&1 ||
    { cat "$output" >&2; die "wrk failed"; }
  ServiceStop
  awk '/^Requests\/sec:/ { printf "%.0f", $2 }' "$output"
}

Median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

off=(); on=()
for ((round = 1; round <= rounds; round++)); do
  off+=("$(Rate off "$round")")
  on+=("$(Rate on "$round")")
  printf 'round %d: off %s/s, on %s/s\n' "$round" "${off[-1]}" "${on[-1]}"
done
off_median=$(Median "${off[@]}")
on_median=$(Median "${on[@]}")
printf 'median: off %s/s, on %s/s, on/off %s (load: %s)\n' "$off_median" "$on_median" \
  "$(awk -v a="$on_median" -v b="$off_median" 'BEGIN { printf "%.3f", a / b }')" \
  "$(uptime | sed 's/.*load average: //')"

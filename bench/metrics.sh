#!/usr/bin/env bash
# What counting costs: korax's rate for a 1 KiB document with the metrics off and on (a
# MetricsUrl set, every request counted), under wrk with a new connection per request, in
# alternating rounds so that a change in the machine's load falls on both. Prints each
# round, the median and the best of each side and their ratios (the target: on >= 0.97 x
# off). Everything it starts lives in one temporary directory and is stopped by PID when
# it ends.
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
    local page
    page=$(curl -s -f -m 10 "http://127.0.0.1:$port/metrics") || die "the metrics page does not answer"
    grep -q '^wendrake_requests_total' <<<"$page" || die "the metrics page has no request counts"
  fi
  local output="$work/wrk-$1-$2.txt" ticks_before ticks_after
  ticks_before=$(ProcessTicks "$korax_pid" | cut -d' ' -f1)
  timeout $((seconds + 60)) wrk -t4 -c32 -d"${seconds}s" -H 'Connection: close' "$url" >"$output" 2>&1 ||
    { cat "$output" >&2; die "wrk failed"; }
  ticks_after=$(ProcessTicks "$korax_pid" | cut -d' ' -f1)
  ServiceStop
  # The rate, and korax's CPU time per request in microseconds (less swayed by the load of
  # the machine than the rate): clock ticks are hundredths of a second.
  awk -v ticks=$((ticks_after - ticks_before)) '
    / requests in / { requests = $1 }
    /^Requests\/sec:/ { rate = $2 }
    END { printf "%.0f %.1f\n", rate, (requests > 0 ? ticks * 10000 / requests : 0) }' "$output"
}

Median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
Best() { printf '%s\n' "$@" | sort -n | tail -n 1; }

off=(); on=(); off_cpu=(); on_cpu=()
for ((round = 1; round <= rounds; round++)); do
  read -r rate cpu <<<"$(Rate off "$round")"; off+=("$rate"); off_cpu+=("$cpu")
  read -r rate cpu <<<"$(Rate on "$round")"; on+=("$rate"); on_cpu+=("$cpu")
  printf 'round %d: off %s/s (%s us CPU a request), on %s/s (%s us)\n' "$round" "${off[-1]}" "${off_cpu[-1]}" \
    "${on[-1]}" "${on_cpu[-1]}"
done
# The best round of each side is the one the machine disturbed least.
Ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
off_median=$(Median "${off[@]}"); on_median=$(Median "${on[@]}")
off_best=$(Best "${off[@]}"); on_best=$(Best "${on[@]}")
printf 'median: off %s/s, on %s/s, on/off %s; CPU a request: off %s us, on %s us\n' "$off_median" "$on_median" \
  "$(Ratio "$on_median" "$off_median")" "$(Median "${off_cpu[@]}")" "$(Median "${on_cpu[@]}")"
printf 'best:   off %s/s, on %s/s, on/off %s (load: %s)\n' "$off_best" "$on_best" "$(Ratio "$on_best" "$off_best")" \
  "$(uptime | sed 's/.*load average: //')"

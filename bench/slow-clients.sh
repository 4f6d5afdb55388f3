#!/usr/bin/env bash
# Slow clients against korax's programs: slowhttptest's slow body (-B), slow headers (-H)
# and slow read (-X) on the sample envecho.exe, one attack after another, each bounded in
# connections and seconds. Beside each, once a second: korax's program processes, its
# threads and resident memory, and whether a document and a whole POST to the program are
# still answered. Loopback only; korax runs as the service in a temporary root and is
# stopped by PID at the end.
set -euo pipefail

usage() {
  cat <<'TEXT'
usage: bench/slow-clients.sh [--quick] [--connections N] [--seconds S] [--korax PATH]
                             [--ntctl PATH] [--keep]
  --quick          500 connections, 15 s per attack
  --connections N  slowhttptest's connections per attack (default 2000, at most 4000)
  --seconds S      length of each attack (default 40)
  --korax PATH     the korax to measure (default build/bin/korax)
  --ntctl PATH     the ntctl that writes korax's registry (default: beside korax)
  --keep           keep the temporary directory (samples, slowhttptest's CSV and HTML)
TEXT
}

here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/.." && pwd)
korax="$checkout/build/bin/korax"
ntctl=""
connections=2000
seconds=40
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) connections=500; seconds=15 ;;
    --connections) connections=$2; shift ;;
    --seconds) seconds=$2; shift ;;
    --korax) korax=$2; shift ;;
    --ntctl) ntctl=$2; shift ;;
    --keep) keep=1 ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done
[ -n "$ntctl" ] || ntctl="$(dirname "$korax")/ntctl"
envecho="$(dirname "$korax")/envecho"

max_connections=4000      # a few thousand at most: the machine is shared
rate=200                  # new connections a second, so every attack is up within 20 s
interval=10               # seconds between an attacker's pieces: a few bytes every ten seconds
body_length=8192          # the Content-length the slow body announces
probe_timeout=5           # seconds a probe may take before it counts as unanswered
# korax holds a descriptor per connection and slowhttptest one per connection too; the
# limit is inherited by korax through `korax -start`.
descriptors=$((max_connections * 2 + 1024))

say() { printf '%s\n' "$*" >&2; }
die() { say "slow-clients.sh: $*"; exit 2; }

[ "$connections" -le "$max_connections" ] 2>/dev/null ||
  die "--connections must be a number up to $max_connections"
for tool in slowhttptest curl pgrep python3; do
  command -v "$tool" >/dev/null ||
    die "$tool is missing; install with: sudo apt-get install -y slowhttptest curl procps python3"
done
[ -x "$korax" ] || die "no korax at $korax (build it, or name one with --korax)"
[ -x "$ntctl" ] || die "no ntctl at $ntctl (name one with --ntctl)"
[ -x "$envecho" ] || die "no envecho beside korax ($envecho)"
ulimit -n "$descriptors" 2>/dev/null || ulimit -n "$(ulimit -Hn)" ||
  die "cannot raise the descriptor limit to $descriptors"

work=$(mktemp -d "${TMPDIR:-/tmp}/wendrake-slow-clients-XXXXXX")
docroot="$work/docs"; root="$work/root"
attacker=""

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  [ -n "$attacker" ] && kill "$attacker" 2>/dev/null || true
  [ "$service_running" = 1 ] && ServiceStop || true
  if [ "$keep" = 1 ]; then say "kept $work"; else rm -rf "$work"; fi
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# shellcheck source=bench/peers-common.sh
. "$here/peers-common.sh"

mkdir -p "$docroot/cgi"
cp "$envecho" "$docroot/cgi/envecho.exe"
head -c 1024 /dev/zero | tr '\0' d >"$docroot/doc1k.htm"
chmod -R a+rX "$work"

Status() { awk -v name="$1:" '$1 == name { print $2 }' "/proc/$korax_pid/status"; }

# Probe URL [DATA]: "code seconds" of one request, code 000 when unanswered in time.
Probe() {
  local data=()
  [ $# -gt 1 ] && data=(--data-binary "$2")
  curl -s -o /dev/null -m "$probe_timeout" -w '%{http_code} %{time_total}' "${data[@]}" "$1" ||
    true
}

# Programs: "count rss_kib" of korax's child processes, their resident memory summed.
Programs() {
  ps -o rss= --ppid "$korax_pid" 2>/dev/null | awk '{ n++; kib += $1 } END { print n + 0, kib + 0 }'
}

# Attack MODE URL: one slowhttptest run, sampled once a second into samples-MODE.txt as
# "second programs programs_rss_kib threads rss_kib document_code document_s post_code
# post_s".
Attack() {
  local mode=$1 url=$2 samples="$work/samples-$1.txt" second=0
  local options=(-c "$connections" -r "$rate" -l "$seconds" -i "$interval" -u "$url"
                 -g -o "$work/slowhttptest-$mode" -p "$probe_timeout")
  case "$mode" in
    B) options+=(-B -s "$body_length" -x 10) ;;
    H) options+=(-H -x 10) ;;
    X) options+=(-X -k 1 -n 1 -w 1 -y 64 -z 32) ;;
  esac
  slowhttptest "${options[@]}" >"$work/slowhttptest-$mode.out" 2>&1 &
  attacker=$!
  : >"$samples"
  while kill -0 "$attacker" 2>/dev/null; do
    printf '%d %s %d %d %s %s\n' "$second" "$(Programs)" \
      "$(Status Threads)" "$(Status VmRSS)" \
      "$(Probe "http://127.0.0.1:$korax_port/doc1k.htm")" \
      "$(Probe "http://127.0.0.1:$korax_port/cgi/envecho.exe" 'a=1&b=2')" >>"$samples"
    sleep 1; second=$((second + 1))
  done
  wait "$attacker" || true
  attacker=""
}

# Connected: the most connections slowhttptest held open at once in a run (its CSV).
Connected() {
  awk -F, 'NR > 1 && $4 + 0 > most { most = $4 + 0 } END { print most + 0 }' \
    "$work/slowhttptest-$1.csv" 2>/dev/null || echo "?"
}

Summary() {   # Summary MODE: one row of the table from the samples
  awk -v mode="$1" -v connected="$(Connected "$1")" '
    { if ($2 > pmax) pmax = $2; psum += $2; if ($3 > prss) prss = $3
      if ($4 > tmax) tmax = $4; if ($5 > rmax) rmax = $5
      if ($6 == 200) dok++; if ($7 > dmax) dmax = $7
      if ($8 == 200) pok++; if ($9 > postmax) postmax = $9 }
    END { printf "%-3s %9d %8d %7.2f %8.1f %8d %8.1f %7d/%-3d %6.3f %7d/%-3d %6.3f\n", mode,
            connected, pmax, NR ? psum / NR : 0, prss / 1024, tmax, rmax / 1024, dok, NR, dmax,
            pok, NR, postmax }' "$work/samples-$1.txt"
}

# A few samples of a run: at the start, every fifth second, and the last.
Timeline() {
  awk -v mode="$1" 'NR == 1 || $1 % 5 == 0 {
      printf "  %-2s t=%3ds programs %4d (%6.1f MiB) threads %5d rss %6.1f MiB doc %s %.3fs post %s %.3fs\n",
        mode, $1, $2, $3 / 1024, $4, $5 / 1024, $6, $7, $8, $9 }' "$work/samples-$1.txt"
}

korax_port=$(FreePort)
ServiceCreate "$korax_port"
ServiceStart "http://127.0.0.1:$korax_port/doc1k.htm" || die "korax does not serve the document"
[ "$(Probe "http://127.0.0.1:$korax_port/cgi/envecho.exe" 'a=1' | cut -d' ' -f1)" = 200 ] ||
  die "korax does not run envecho.exe"
idle_threads=$(Status Threads); idle_rss=$(Status VmRSS)
load_before=$(uptime)

program="http://127.0.0.1:$korax_port/cgi/envecho.exe"
Attack B "$program"
Attack H "$program?slow"
Attack X "$program?slow"
load_after=$(uptime)

echo "slow-clients.sh $(date -u '+%Y-%m-%d %H:%M UTC'): korax $korax (pid $korax_pid)"
echo "  $connections connections per attack at $rate/s, $seconds s each, pieces every $interval s;"
echo "  idle: $idle_threads threads, $((idle_rss / 1024)) MiB resident"
echo "  load before:$load_before"
echo "  load after: $load_after"
echo
printf '%-3s %9s %8s %7s %8s %8s %8s %11s %6s %11s %6s\n' mode connected programs mean \
  "prg MiB" threads "rss MiB" "doc 200" "max s" "post 200" "max s"
for mode in B H X; do Summary "$mode"; done
echo
echo "programs: korax's child processes (most, and mean over the samples), prg MiB their"
echo "resident memory summed (most); threads and rss: korax's own (most); doc and post: a"
echo "1 KiB document and a whole POST to envecho.exe beside the attack, answered/probes."
echo "slowhttptest's own verdicts:"
for mode in B H X; do
  printf '  -%s %s\n' "$mode" "$(sed 's/\x1b\[[0-9;]*[A-Za-z]//g' "$work/slowhttptest-$mode.out" |
    grep -o 'service available: *[A-Z]*' | sort | uniq -c | tr -s ' \n' ' ' || echo '(none)')"
done
echo
for mode in B H X; do Timeline "$mode"; done

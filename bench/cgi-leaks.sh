#!/usr/bin/env bash
# The CGI leak check: korax runs 10,000 requests of programs that behave well and badly
# (an ordinary one, one that exits without output, one that closes its output and lingers,
# one that never reads its POST body), and must hold as many descriptors and children
# afterwards as before. Exits 1 when it does not. Loopback only; stopped by PID at the end.
set -euo pipefail

usage() {
  cat <<'TEXT'
usage: bench/cgi-leaks.sh [--korax PATH] [--ntctl PATH] [--keep]
  --korax PATH   the korax to check (default build/bin/korax)
  --ntctl PATH   the ntctl that writes korax's registry (default: beside korax)
  --keep         keep the temporary directory
TEXT
}

here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/.." && pwd)
korax="$checkout/build/bin/korax"
ntctl=""
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --korax) korax=$2; shift ;;
    --ntctl) ntctl=$2; shift ;;
    --keep) keep=1 ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done
[ -n "$ntctl" ] || ntctl="$(dirname "$korax")/ntctl"

# The 10,000 requests: program, method, count, concurrency. The lingering program runs at
# a lower concurrency, as each of its children stays a second after its answer.
runs="ok.exe GET 4000 20
silent.exe GET 2000 20
linger.exe GET 1000 10
noread.exe POST 3000 20"
program_timeout=5        # seconds; ProgramTimeout, so a hung program ends soon
post_body_kib=256        # larger than a pipe's buffer, so an unread body blocks the writer
tool_timeout=120         # no single ab run may take longer than this, in seconds
settle_seconds=30        # how long the children have to go after the last request

say() { printf '%s\n' "$*" >&2; }
die() { say "cgi-leaks.sh: $*"; exit 2; }

for tool in ab curl python3; do
  command -v "$tool" >/dev/null ||
    die "$tool is missing; install with: sudo apt-get install -y apache2-utils curl python3"
done
[ -x "$korax" ] || die "no korax at $korax (build it, or name one with --korax)"
[ -x "$ntctl" ] || die "no ntctl at $ntctl (name one with --ntctl)"

work=$(mktemp -d "${TMPDIR:-/tmp}/wendrake-cgi-leaks-XXXXXX")
docroot="$work/docs"; root="$work/root"

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  [ "$service_running" = 1 ] && ServiceStop || true
  if [ "$keep" = 1 ]; then say "kept $work"; else rm -rf "$work"; fi
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# shellcheck source=bench/peers-common.sh
. "$here/peers-common.sh"

MakePrograms() {
  mkdir -p "$docroot/cgi"
  printf '#!/bin/sh\nprintf '"'"'Content-type: text/plain\\r\\n\\r\\nhello\\n'"'"'\n' >"$docroot/cgi/ok.exe"
  printf '#!/bin/sh\nexit 0\n' >"$docroot/cgi/silent.exe"
  printf '#!/bin/sh\nexec >&-\nsleep 1\n' >"$docroot/cgi/linger.exe"
  printf '#!/bin/sh\nprintf '"'"'Content-type: text/plain\\r\\n\\r\\nunread\\n'"'"'\n' >"$docroot/cgi/noread.exe"
  chmod 0755 "$docroot"/cgi/*.exe
  head -c $((post_body_kib * 1024)) /dev/zero | tr '\0' x >"$work/body.txt"
  chmod -R a+rX "$work"
}

Descriptors() { find "/proc/$korax_pid/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; }

# Children: "pid state name" of every process whose parent is korax.
Children() {
  local stat fields
  for stat in /proc/[0-9]*/stat; do
    fields=$(cat "$stat" 2>/dev/null) || continue
    awk -v parent="$korax_pid" -v line="$fields" 'BEGIN {
      name = line; sub(/^[0-9]+ \(/, "", name); sub(/\) .*$/, "", name)
      rest = line; sub(/^.*\) /, "", rest); split(rest, f, " ")
      if (f[2] == parent) { split(line, p, " "); print p[1], f[1], name } }'
  done
}

# WaitChildless SECONDS: 0 once korax has no children, 1 if some remain after SECONDS.
WaitChildless() {
  local tenths=$(($1 * 10))
  while [ -n "$(Children)" ]; do
    [ "$tenths" -le 0 ] && return 1
    sleep 0.1; tenths=$((tenths - 1))
  done
}

Request() {   # Request PROGRAM METHOD COUNT CONCURRENCY
  local url="http://127.0.0.1:$korax_port/cgi/$1?x" output="$work/ab-$1.txt"
  local post=()
  [ "$2" = POST ] && post=(-p "$work/body.txt" -T application/octet-stream)
  timeout $tool_timeout ab -q -n "$3" -c "$4" -s 30 "${post[@]}" "$url" >"$output" 2>&1 ||
    { cat "$output" >&2; die "ab failed on $1"; }
  printf '%-11s %-4s %5d requests at -c %-3d %s\n' "$1" "$2" "$3" "$4" \
    "$(awk '/^Complete requests:|^Failed requests:|^Non-2xx responses:/ { printf "%s %s; ", $1, $NF }' "$output")"
}

MakePrograms
korax_port=$(FreePort)
ServiceCreate "$korax_port"
ServiceNt reg set "$service_parameters" ProgramTimeout REG_DWORD "$program_timeout" >/dev/null
ServiceStart "http://127.0.0.1:$korax_port/cgi/ok.exe?x" || die "korax does not run ok.exe"

# One request of each program first, so that whatever korax opens once, on its first
# program, is counted before as well as after.
while read -r program method _ _; do
  post=()
  [ "$method" = POST ] && post=(--data-binary "@$work/body.txt")
  curl -s -o /dev/null -m 20 "${post[@]}" "http://127.0.0.1:$korax_port/cgi/$program?x" || true
done <<<"$runs"
WaitChildless "$settle_seconds" || die "korax's first children do not go"
fd_before=$(Descriptors)
children_before=$(Children)
ls -l "/proc/$korax_pid/fd" >"$work/fd-before.txt" 2>/dev/null || true

started=$(date +%s)
while read -r program method count concurrency; do
  Request "$program" "$method" "$count" "$concurrency"
done <<<"$runs"
say "the requests took $(($(date +%s) - started)) s; waiting up to ${settle_seconds} s for the children"
WaitChildless "$settle_seconds" || true
sleep 1     # a descriptor is closed after the child it served is reaped
fd_after=$(Descriptors)
children_after=$(Children)
ls -l "/proc/$korax_pid/fd" >"$work/fd-after.txt" 2>/dev/null || true

echo
echo "cgi-leaks.sh $(date -u '+%Y-%m-%d %H:%M UTC'): korax $korax (pid $korax_pid), ProgramTimeout $program_timeout s"
printf '%-22s %8s %8s\n' figure before after
printf '%-22s %8s %8s\n' "open descriptors" "$fd_before" "$fd_after"
printf '%-22s %8s %8s\n' "child processes" "$(grep -c . <<<"$children_before" || true)" \
  "$(grep -c . <<<"$children_after" || true)"
[ -n "$children_after" ] && { echo "children left:"; echo "$children_after"; }
if [ "$fd_before" != "$fd_after" ] || [ "$children_before" != "$children_after" ]; then
  echo "descriptors or children differ:"
  diff <(awk '{ print $(NF-2), $(NF-1), $NF }' "$work/fd-before.txt") \
       <(awk '{ print $(NF-2), $(NF-1), $NF }' "$work/fd-after.txt") | head -n 40 || true
  echo "result: LEAK"
  exit 1
fi
echo "result: no leak"

#!/usr/bin/env bash
# The dynamic-content benchmark: korax's programs and parsed documents beside lighttpd's
# mod_cgi and mod_ssi on the same files, one server after another, on loopback. Everything
# it starts lives in one temporary directory and is stopped by PID when it ends.
set -euo pipefail

usage() {
  cat <<'TEXT'
usage: bench/dynamic.sh [--quick] [--korax PATH] [--ntctl PATH] [--keep] [--out FILE]
  --quick        a smoke run: 2 s wrk runs and few ab requests
  --korax PATH   the korax to measure (default build/bin/korax, a RelWithDebInfo build)
  --ntctl PATH   the ntctl that writes korax's registry (default: beside korax)
  --keep         keep the temporary directory (pages, configs, raw outputs)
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
  wrk_seconds=2; ab_requests=1000
else
  wrk_seconds=10; ab_requests=5000
fi
tool_timeout=120     # no single tool run may take longer than this, in seconds
include_count=4      # files the parsed page includes
echo_names="DATE_LOCAL DATE_GMT REMOTE_ADDR QUERY_STRING REQUEST_METHOD HTTP_USER_AGENT"

say() { printf '%s\n' "$*" >&2; }
die() { say "dynamic.sh: $*"; exit 1; }

for tool in lighttpd wrk ab curl cc python3; do
  command -v "$tool" >/dev/null ||
    die "$tool is missing; install with: sudo apt-get install -y lighttpd wrk apache2-utils curl gcc python3"
done
[ -x "$korax" ] || die "no korax at $korax (build it, or name one with --korax)"
[ -x "$ntctl" ] || die "no ntctl at $ntctl (name one with --ntctl)"

work=$(mktemp -d "${TMPDIR:-/tmp}/wendrake-dynamic-XXXXXX")
docroot="$work/docs"; rundir="$work/run"; root="$work/root"
started_pids=()

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  [ "$service_running" = 1 ] && ServiceStop || true
  local pid
  for pid in "${started_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${started_pids[@]}"; do
    WaitGone "$pid" 10 || kill -KILL "$pid" 2>/dev/null || true
  done
  if [ "$keep" = 1 ]; then say "kept $work"; else rm -rf "$work"; fi
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# shellcheck source=bench/peers-common.sh
. "$here/peers-common.sh"

# --- the documents ------------------------------------------------------------------------

# cgi/prog.exe, a compiled program, and cgi/script.exe, a shell script, both writing the
# same 34 bytes; page.htp, text around include and echo directives, and the files it
# includes. Both servers serve these very files.
MakeDocuments() {
  mkdir -p "$docroot/cgi" "$docroot/inc" "$rundir"
  cat >"$work/prog.c" <<'C'
#include <unistd.h>
int main(void) {
  static const char answer[] = "Content-type: text/plain\r\n\r\nhello\n";
  return write(1, answer, sizeof answer - 1) == (ssize_t)(sizeof answer - 1) ? 0 : 1;
}
C
  cc -O2 -o "$docroot/cgi/prog.exe" "$work/prog.c" || die "cc cannot build the program"
  printf '#!/bin/sh\nprintf '"'"'Content-type: text/plain\\r\\n\\r\\nhello\\n'"'"'\n' \
    >"$docroot/cgi/script.exe"
  chmod 0755 "$docroot/cgi/prog.exe" "$docroot/cgi/script.exe"

  local i name
  for ((i = 1; i <= include_count; i++)); do
    python3 -c 'import sys; n = int(sys.argv[1]); sys.stdout.write(("<li>Included part %d of the page.</li>\n" % n) * 12)' \
      "$i" >"$docroot/inc/part$i.txt"
  done
  {
    printf '<html><head><title>Parsed page</title></head><body>\n'
    printf '<!--#config timefmt="%%Y-%%m-%%d %%H:%%M:%%S" -->\n'
    for ((i = 1; i <= include_count; i++)); do
      python3 -c 'import sys; sys.stdout.write("<p>Text of the parsed page between its directives.</p>\n" * 6)'
      printf '<ul>\n<!--#include file="inc/part%d.txt" -->\n</ul>\n' "$i"
    done
    for name in $echo_names; do
      printf '<p>%s: <!--#echo var="%s" --></p>\n' "$name" "$name"
    done
    printf '</body></html>\n'
  } >"$docroot/page.htp"
  chmod -R a+rX "$work"
}

# --- the servers --------------------------------------------------------------------------

StartKorax() {
  korax_port=$(FreePort)
  ServiceCreate "$korax_port"
  ServiceStart "http://127.0.0.1:$korax_port/cgi/prog.exe?x" || die "korax does not serve prog.exe"
  server_pid=$korax_pid; server_port=$korax_port
}

StartLighttpd() {
  server_port=$(FreePort)
  Render "$here/dynamic-lighttpd.conf.in" "$rundir/lighttpd.conf" "$server_port"
  lighttpd -t -f "$rundir/lighttpd.conf" >/dev/null || die "lighttpd rejects its configuration"
  lighttpd -D -f "$rundir/lighttpd.conf" >"$rundir/lighttpd.out" 2>&1 &
  server_pid=$!; started_pids+=("$server_pid")
  WaitServing "http://127.0.0.1:$server_port/cgi/prog.exe?x" ||
    die "lighttpd does not serve prog.exe (see $rundir/lighttpd-error.log)"
}

StopLighttpd() {
  kill -TERM "$server_pid" 2>/dev/null || true
  WaitGone "$server_pid" 10 || kill -KILL "$server_pid" 2>/dev/null || true
}

# --- measurements -------------------------------------------------------------------------

declare -A figure    # figure[server.case.name] = value
cases="prog script page"
declare -A case_url=([prog]="/cgi/prog.exe?x" [script]="/cgi/script.exe?x" [page]="/page.htp?x=1")
declare -A case_label=([prog]="compiled CGI program" [script]="shell-script CGI program"
                       [page]="parsed page")

# CheckAnswers SERVER: each URL answers 200 with what it should, before anything is timed:
# the programs "hello", the page with every directive replaced. Keeps the page's body.
CheckAnswers() {
  local server=$1 body
  for name in prog script; do
    body=$(curl -s -m 10 "http://127.0.0.1:$server_port${case_url[$name]}") || true
    [ "$body" = hello ] || die "$server answers ${case_url[$name]} with \"$body\", not hello"
  done
  curl -s -m 10 -o "$work/$server-page.html" "http://127.0.0.1:$server_port${case_url[page]}" ||
    die "$server does not answer ${case_url[page]}"
  grep -q '<!--#' "$work/$server-page.html" && die "$server leaves directives in the page"
  [ "$(grep -c 'Included part' "$work/$server-page.html")" = $((include_count * 12)) ] ||
    die "$server's page lacks included parts (see $work/$server-page.html)"
  figure[$server.page_bytes]=$(wc -c <"$work/$server-page.html")
}

# Measure SERVER CASE: wrk's requests per second with a new connection for each request,
# the server's CPU time per request during it (its own and its children's), and ab -c 50's
# p50 and p99 in ms, read from ab's CSV, which keeps fractions of a millisecond.
Measure() {
  local server=$1 name=$2 url="http://127.0.0.1:$server_port${case_url[$2]}"
  local key="$1.$2" output="$work/$1-$2-wrk.txt" before after hz requests
  say "measuring $server: ${case_label[$name]}"
  hz=$(getconf CLK_TCK)
  before=$(ProcessTicks "$server_pid")
  timeout $tool_timeout wrk -t4 -c50 -d"${wrk_seconds}s" -H 'Connection: close' "$url" \
    >"$output" 2>&1 || { cat "$output" >&2; die "wrk failed on $server $name"; }
  after=$(ProcessTicks "$server_pid")
  figure[$key.wrk]=$(awk '/^Requests\/sec:/ { printf "%.0f", $2 }' "$output")
  requests=$(awk '/requests in/ { print $1 }' "$output")
  figure[$key.errors]=$(awk '/Socket errors:|Non-2xx/ { sub(/^ */, ""); printf "%s; ", $0 }' "$output")
  read -r own_before children_before <<<"$before"
  read -r own_after children_after <<<"$after"
  figure[$key.cpu_own]=$(awk -v t=$((own_after - own_before)) -v hz="$hz" -v n="$requests" \
    'BEGIN { printf "%.0f", t * 1e6 / hz / n }')
  figure[$key.cpu_children]=$(awk -v t=$((children_after - children_before)) -v hz="$hz" -v n="$requests" \
    'BEGIN { printf "%.0f", t * 1e6 / hz / n }')

  local csv="$work/$1-$2-ab.csv" text="$work/$1-$2-ab.txt" failed
  timeout $tool_timeout ab -q -n "$ab_requests" -c 50 -s 30 -e "$csv" "$url" >"$text" 2>&1 ||
    { cat "$text" >&2; die "ab failed on $server $name"; }
  figure[$key.p50]=$(awk -F, '$1 == "50" { printf "%.2f", $2 }' "$csv")
  figure[$key.p99]=$(awk -F, '$1 == "99" { printf "%.2f", $2 }' "$csv")
  failed=$(awk '/^Failed requests:/ { print $3 }' "$text")
  [ "${failed:-0}" = 0 ] || figure[$key.errors]+="ab: $failed failed; "
  local non2xx
  non2xx=$(awk '/^Non-2xx responses:/ { print $3 }' "$text")
  [ -z "$non2xx" ] || figure[$key.errors]+="ab: $non2xx non-2xx; "
}

MeasureAll() {   # MeasureAll SERVER
  CheckAnswers "$1"
  local name
  for name in $cases; do Measure "$1" "$name"; done
}

# --- the table ----------------------------------------------------------------------------

Value() { local v=${figure[$1]:-}; echo "${v:--}"; }

Ratio() {   # Ratio A B: A/B with two decimals, "-" when either is missing or B is 0
  awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b + 0 == 0) print "-"; else printf "%.2fx", a / b }'
}

Verdict() {   # Verdict RATIO: met when at least 1.0x
  awk -v r="${1%x}" 'BEGIN { if (r == "-" || r == "") print "not measured"; else print (r + 0 >= 1.0) ? "met" : "missed" }'
}

PrintTable() {
  local name row field label ratio target
  printf '%-52s %10s %10s %15s  %s\n' figure korax lighttpd korax/lighttpd target
  for name in $cases; do
    for row in "wrk:wrk -c50 close, req/s" "p50:ab -c50 p50, ms" "p99:ab -c50 p99, ms" \
               "cpu_own:server CPU/request, us" "cpu_children:children's CPU/request, us"; do
      field=${row%%:*}; label="${case_label[$name]}: ${row#*:}"
      ratio=$(Ratio "${figure[korax.$name.$field]:-}" "${figure[lighttpd.$name.$field]:-}")
      target=""
      [ "$field" = wrk ] && target=">= 1.0x $(Verdict "$ratio")"
      printf '%-52s %10s %10s %15s  %s\n' "$label" "$(Value "korax.$name.$field")" \
        "$(Value "lighttpd.$name.$field")" "$ratio" "$target"
    done
  done
  local server errors=""
  for server in korax lighttpd; do
    for name in $cases; do
      [ -n "${figure[$server.$name.errors]:-}" ] &&
        errors+="  $server ${case_label[$name]}: ${figure[$server.$name.errors]}"$'\n'
    done
  done
  [ -n "$errors" ] && printf '\nerrors reported by the load tools:\n%s' "$errors"
  return 0
}

# --- the run ------------------------------------------------------------------------------

load_before=$(cut -d' ' -f1-3 /proc/loadavg)   # other work on the machine skews every figure
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
MakeDocuments

StartKorax
say "korax on port $korax_port"
MeasureAll korax
ServiceStop

StartLighttpd
say "lighttpd on port $server_port"
MeasureAll lighttpd
StopLighttpd

{
  echo
  echo "dynamic.sh $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $([ $quick = 1 ] && echo quick || echo full) run;" \
    "wrk -t4 -c50 -d${wrk_seconds}s -H 'Connection: close', ab -n $ab_requests -c 50;" \
    "load average before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "korax: $korax; lighttpd: $(lighttpd -v | sed 's/ .*//') (mod_cgi, mod_ssi)"
  echo "programs answer 34 bytes; the parsed page has $include_count include file and" \
    "$(wc -w <<<"$echo_names") echo var directives and one config:" \
    "korax sends $(Value korax.page_bytes) bytes of body, lighttpd $(Value lighttpd.page_bytes)"
  echo
  PrintTable
} | tee ${out_file:+"$out_file"}

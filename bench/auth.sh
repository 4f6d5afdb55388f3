#!/usr/bin/env bash
# The Basic authentication benchmark: one korax serves the same 1 KiB document open and
# protected (a list that admits one realm user, whose password is a yescrypt hash), and
# wrk asks for each in turn with a new connection per request, the protected one with the
# same credentials on every request. Prints both rates and their ratio. Everything it
# starts lives in one temporary directory and is stopped by PID when it ends.
set -euo pipefail

usage() {
  cat <<'TEXT'
usage: bench/auth.sh [--korax PATH] [--seconds N] [--rounds N] [--keep]
  --korax PATH   the korax to measure (default build/bin/korax; ntctl and wendrake-realm
                 are taken from beside it)
  --seconds N    the length of each wrk run (default 10)
  --rounds N     open and protected runs, taken in turn (default 2); the best of each counts
  --keep         keep the temporary directory
TEXT
}

here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/.." && pwd)
korax="$checkout/build/bin/korax"
seconds=10
rounds=2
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
realm_tool="$(dirname "$korax")/wendrake-realm"
user=bench
password='Bench-pa55word'

say() { printf '%s\n' "$*" >&2; }
die() { say "auth.sh: $*"; exit 1; }

for tool in wrk curl python3 base64; do
  command -v "$tool" >/dev/null ||
    die "$tool is missing; install with: sudo apt-get install -y wrk curl python3 coreutils"
done
for program in "$korax" "$ntctl" "$realm_tool"; do
  [ -x "$program" ] || die "no program at $program"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/wendrake-auth-XXXXXX")
root="$work/root"; docroot="$work/docs"
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  [ "$service_running" = 1 ] && ServiceStop || true
  if [ "$keep" = 1 ]; then say "kept $work"; else rm -rf "$work"; fi
  exit $status
}
trap cleanup EXIT INT TERM

# shellcheck source=bench/peers-common.sh
. "$here/peers-common.sh"

# The same 1 KiB document twice: open, and behind its own list.
mkdir -p "$docroot/open" "$docroot/private/\$KORAX\$.ACL"
head -c 1024 /dev/zero | tr '\0' 'a' >"$docroot/open/doc1k.htm"
cp "$docroot/open/doc1k.htm" "$docroot/private/doc1k.htm"
printf 'Allow-user:\tGET, %s, *\r\n' "$user" >"$docroot/private/\$KORAX\$.ACL/doc1k.htm"

port=$(FreePort)
ServiceCreate "$port"
printf '%s\n' "$password" | WENDRAKE_ROOT="$root" "$realm_tool" user add "$user" --password-stdin 2>/dev/null ||
  die "wendrake-realm could not add the user"
WENDRAKE_ROOT="$root" "$realm_tool" list | grep -qx "user $user" || die "the user is not in the hashed form"
open_url="http://127.0.0.1:$port/open/doc1k.htm"
private_url="http://127.0.0.1:$port/private/doc1k.htm"
ServiceStart "$open_url" || die "korax did not start"

# The list must protect the document, or the figures compare two open documents.
Status() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
[ "$(Status "$private_url")" = 401 ] || die "the protected document answers without credentials"
[ "$(Status -u "$user:${password}x" "$private_url")" = 401 ] || die "a wrong password is let in"
[ "$(Status -u "$user:$password" "$private_url")" = 200 ] || die "the user's password is refused"
credentials=$(printf '%s:%s' "$user" "$password" | base64)

# Rate NAME URL [HEADER]: wrk's requests per second, as peers.sh measures, then korax's
# CPU time per request in microseconds (all threads, user and system), which a busy
# machine disturbs less; fails on any answer but 200.
Rate() {
  local output="$work/$1.txt" extra=() before after
  [ $# -ge 3 ] && extra=(-H "$3")
  before=$(ProcessTicks "$korax_pid" | cut -d' ' -f1)
  timeout 120 wrk -t8 -c100 -d"${seconds}s" -H 'Connection: close' "${extra[@]}" "$2" >"$output" 2>&1 ||
    { cat "$output" >&2; die "wrk failed on $1"; }
  after=$(ProcessTicks "$korax_pid" | cut -d' ' -f1)
  if grep -q 'Non-2xx' "$output"; then cat "$output" >&2; die "$1 answered other than 200"; fi
  awk -v ticks=$((after - before)) -v hz="$(getconf CLK_TCK)" '
    /^Requests\/sec:/ { rate = $2 }
    / requests in / { requests = $1 }
    END { printf "%.0f %.1f\n", rate, ticks * 1e6 / hz / requests }' "$output"
}

best_open=0; best_protected=0; cpu_open=""; cpu_protected=""
for ((round = 1; round <= rounds; round++)); do
  say "round $round of $rounds"
  read -r rate cpu < <(Rate "open-$round" "$open_url")
  say "  open      $rate req/s, $cpu us CPU/request"
  [ "$rate" -gt "$best_open" ] && best_open=$rate && cpu_open=$cpu
  read -r rate cpu < <(Rate "protected-$round" "$private_url" "Authorization: Basic $credentials")
  say "  protected $rate req/s, $cpu us CPU/request"
  [ "$rate" -gt "$best_protected" ] && best_protected=$rate && cpu_protected=$cpu
done
ServiceStop

printf 'open 1 KiB document:       %8s req/s  %6s us CPU/request\n' "$best_open" "$cpu_open"
printf 'protected, same password:  %8s req/s  %6s us CPU/request\n' "$best_protected" "$cpu_protected"
awk -v p="$best_protected" -v o="$best_open" 'BEGIN { printf "protected / open:          %8.3f (target 0.95)\n", p / o }'
printf 'load average: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"

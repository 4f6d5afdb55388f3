#!/usr/bin/env bash
# Several korax instances of one site behind HAProxy: each with a system root of its own
# (registry, logs, event log, proxy cache) and the same data directory, all configured from
# one `ntctl reg export` file; the HAProxy configuration for them, and a rolling restart
# that drains each instance at the front, stops it, starts it and puts it back.
#
#   wendrake-instances.sh up TABLE SITE.reg        import SITE.reg into every root, start
#                                                  the instances that are not running
#   wendrake-instances.sh down TABLE               stop every instance
#   wendrake-instances.sh haproxy-config TABLE TLS_BIND PLAIN_BIND PEM STATS_SOCKET
#                                                  print contrib/haproxy/haproxy.cfg.in filled in
#   wendrake-instances.sh rolling-restart TABLE STATS_SOCKET
#
# TABLE lists the instances, one a line: NAME ROOT ADDRESS:PORT [NETNS]. NAME is the
# server's name at the front, ROOT its system root, ADDRESS:PORT where the front reaches it
# (the port is written into the instance's PortNo), NETNS a network namespace to run it in
# (for tests; "-" or nothing for none). Lines starting with "#" are ignored.
# NTCTL names ntctl (default: ntctl beside this checkout's build, else on PATH).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
checkout=$(cd "$here/../.." && pwd)
service_key='HKLM\SYSTEM\CurrentControlSet\Services\Wendrake'
event_source='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Wendrake'
backend=korax
drain_wait_seconds=${DRAIN_WAIT_SECONDS:-60}
up_wait_seconds=${UP_WAIT_SECONDS:-30}

if [ -z "${NTCTL:-}" ]; then
  if [ -x "$checkout/build/bin/ntctl" ]; then NTCTL=$checkout/build/bin/ntctl; else NTCTL=ntctl; fi
fi

Fail() { echo "wendrake-instances: $*" >&2; exit 1; }

# The rows of the table as "NAME ROOT ADDRESS:PORT NETNS", one a line.
Rows() {
  [ -r "$1" ] || Fail "cannot read the table $1"
  awk '!/^[[:space:]]*(#|$)/ { print $1, $2, $3, ($4 == "" ? "-" : $4) }' "$1"
}

# InInstance ROOT NETNS COMMAND...: runs COMMAND with the instance's root (and namespace).
InInstance() {
  local root=$1 netns=$2; shift 2
  if [ "$netns" = - ]; then
    WENDRAKE_ROOT=$root "$@"
  else
    ip netns exec "$netns" env WENDRAKE_ROOT="$root" "$@"
  fi
}

# What the front's runtime API answers to one command.
Front() { echo "$2" | socat -t 5 stdio "unix-connect:$1"; }

# The current sessions and the status of one server at the front ("0 UP", "3 DRAIN", ...).
ServerState() {
  Front "$1" "show stat" | awk -F, -v be="$backend" -v srv="$2" \
    '$1 == be && $2 == srv { print $5, $18 }'
}

# WaitServer SOCKET NAME TEST SECONDS: until the server's state passes TEST (a shell
# pattern over "SESSIONS STATUS"), at most SECONDS.
WaitServer() {
  local tenths=$(($4 * 10)) state
  while state=$(ServerState "$1" "$2") && [[ ! $state == $3 ]]; do
    [ "$tenths" -le 0 ] && Fail "server $2 still \"$state\" after $4 s"
    sleep 0.1; tenths=$((tenths - 1))
  done
}

Up() {
  local table=$1 export=$2 name root address netns image
  [ -r "$export" ] || Fail "cannot read $export"
  while read -r -u 3 name root address netns; do
    mkdir -p "$root"
    # The same configuration in every root; only the port differs where the instances
    # share one address.
    InInstance "$root" "$netns" "$NTCTL" reg import "$export" >/dev/null
    InInstance "$root" "$netns" "$NTCTL" reg set "$service_key\\Parameters" PortNo REG_DWORD \
      "${address##*:}" >/dev/null
    image=$(InInstance "$root" "$netns" "$NTCTL" reg get "$service_key" ImagePath) ||
      Fail "$export holds no service (export $service_key)"
    InInstance "$root" "$netns" "$NTCTL" reg set "$event_source" EventMessageFile REG_EXPAND_SZ \
      "$image" >/dev/null
    InInstance "$root" "$netns" "$NTCTL" reg set "$event_source" TypesSupported REG_DWORD 7 \
      >/dev/null
    if [ "$(InInstance "$root" "$netns" "$NTCTL" svc query Wendrake)" = RUNNING ]; then
      echo "$name runs already: the rolling restart makes it read the change"
      continue
    fi
    InInstance "$root" "$netns" "$NTCTL" svc start Wendrake >/dev/null ||
      Fail "instance $name did not start (see: WENDRAKE_ROOT=$root ntctl events --last 5)"
    echo "$name started ($address)"
  done 3< <(Rows "$table")
}

Down() {
  local name root address netns
  while read -r -u 3 name root address netns; do
    InInstance "$root" "$netns" "$NTCTL" svc stop Wendrake >/dev/null 2>&1 || true
    echo "$name stopped"
  done 3< <(Rows "$1")
}

HaproxyConfig() {
  local table=$1 tls=$2 plain=$3 pem=$4 socket=$5 servers="" name root address netns
  while read -r -u 3 name root address netns; do
    servers+="    server $name $address\\n"
  done 3< <(Rows "$table")
  # The fields are filled in outside comments, which name them.
  sed -e "/^[[:space:]]*#/!{s|@TLS_BIND@|$tls|g; s|@PLAIN_BIND@|$plain|g; s|@PEM@|$pem|g;" \
      -e "s|@STATS_SOCKET@|$socket|g; s|^@SERVERS@\$|$servers|}" \
      "$checkout/contrib/haproxy/haproxy.cfg.in"
}

# One instance at a time: no new requests at the front, the ones it holds finished, stop,
# start, back in, and healthy at the front again before the next goes.
RollingRestart() {
  local table=$1 socket=$2 name root address netns
  while read -r -u 3 name root address netns; do
    Front "$socket" "set server $backend/$name state drain" >/dev/null
    WaitServer "$socket" "$name" "0 *" "$drain_wait_seconds"
    InInstance "$root" "$netns" "$NTCTL" svc stop Wendrake >/dev/null
    InInstance "$root" "$netns" "$NTCTL" svc start Wendrake >/dev/null ||
      Fail "instance $name did not start again"
    Front "$socket" "set server $backend/$name state ready" >/dev/null
    WaitServer "$socket" "$name" "* UP" "$up_wait_seconds"
    echo "$name restarted"
  done 3< <(Rows "$table")
}

command=${1:-}
[ $# -gt 0 ] && shift
case "$command" in
  up) [ $# -eq 2 ] || Fail "usage: up TABLE SITE.reg"; Up "$@" ;;
  down) [ $# -eq 1 ] || Fail "usage: down TABLE"; Down "$@" ;;
  haproxy-config)
    [ $# -eq 5 ] || Fail "usage: haproxy-config TABLE TLS_BIND PLAIN_BIND PEM STATS_SOCKET"
    HaproxyConfig "$@" ;;
  rolling-restart)
    [ $# -eq 2 ] || Fail "usage: rolling-restart TABLE STATS_SOCKET"; RollingRestart "$@" ;;
  *) sed -n '7,12p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
esac

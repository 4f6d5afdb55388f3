# Helpers the benchmark scripts share: waiting for processes and servers, free ports, and
# rendering a peer configuration template (with $docroot and $rundir of the caller).
# WaitGone PID SECONDS: 0 once PID has ended, 1 if it still runs after SECONDS.
WaitGone() {
  local pid=$1 tenths=$(($2 * 10))
  while kill -0 "$pid" 2>/dev/null; do
    [ "$tenths" -le 0 ] && return 1
    sleep 0.1; tenths=$((tenths - 1))
  done
  return 0
}

FreePort() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# WaitServing URL: waits up to 15 s until URL answers 200.
WaitServing() {
  local tries=150
  until [ "$(curl -s -o /dev/null -m 2 -w '%{http_code}' "$1" 2>/dev/null)" = 200 ]; do
    tries=$((tries - 1)); [ $tries -le 0 ] && return 1
    sleep 0.1
  done
}

Render() {   # Render TEMPLATE OUTPUT PORT
  sed -e "s|@PORT@|$3|g" -e "s|@DOCROOT@|$docroot|g" -e "s|@RUNDIR@|$rundir|g" "$1" >"$2"
}

# --- korax as the service "Wendrake" in a temporary system root --------------------------
# For dynamic.sh and cgi-leaks.sh. The caller sets work, root, docroot, korax and ntctl;
# ServiceCreate copies both programs into $work/bin, so a rebuild during the run cannot
# pull them away and korax's process is told from any other by its path.

service_parameters='HKLM\SYSTEM\CurrentControlSet\Services\Wendrake\Parameters'
service_running=0

ServiceNt() { WENDRAKE_ROOT="$root" "$ntctl" "$@"; }

# ServiceCreate PORT: the service on a copy of korax, its Parameters (the data directory,
# the port, no access log) and its event source, as the installer writes them.
ServiceCreate() {
  mkdir -p "$root/logs" "$work/bin"
  cp "$korax" "$work/bin/korax"; cp "$ntctl" "$work/bin/ntctl"
  korax_image="$work/bin/korax"; ntctl="$work/bin/ntctl"
  local source='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Wendrake'
  ServiceNt svc create Wendrake "$korax_image" --display "Wendrake Server" >/dev/null
  ServiceNt reg set "$service_parameters" Directory REG_SZ "$docroot" >/dev/null
  ServiceNt reg set "$service_parameters" PortNo REG_DWORD "$1" >/dev/null
  ServiceNt reg set "$service_parameters" LogDirectory REG_SZ "$root/logs" >/dev/null
  ServiceNt reg set "$service_parameters" LoggingEnabled REG_DWORD 0 >/dev/null
  ServiceNt reg set "$source" EventMessageFile REG_EXPAND_SZ "$korax_image" >/dev/null
  ServiceNt reg set "$source" TypesSupported REG_DWORD 7 >/dev/null
}

# ServiceStart URL: korax -start, then waits until URL answers 200 and sets korax_pid.
# Returns 1 (with what korax said on standard error) when either fails.
ServiceStart() {
  service_running=1      # from here on the caller's cleanup stops it, whatever -start says
  WENDRAKE_ROOT="$root" timeout 60 "$korax_image" -start >"$work/korax-start.out" 2>&1 ||
    { cat "$work/korax-start.out" >&2; return 1; }
  WaitServing "$1" || { echo "korax does not answer $1 (see $root/run)" >&2; return 1; }
  korax_pid=$(pgrep -o -f -- "$korax_image" | head -n 1)
  [ -n "$korax_pid" ]
}

# ServiceStop: korax -stop, and SIGKILL for the process if it still runs 30 s later.
ServiceStop() {
  local pid=${korax_pid:-}
  [ -n "$pid" ] || pid=$(pgrep -o -f -- "$korax_image" | head -n 1) || true
  WENDRAKE_ROOT="$root" timeout 60 "$korax_image" -stop >"$work/korax-stop.out" 2>&1 ||
    echo "korax -stop failed: $(cat "$work/korax-stop.out")" >&2
  if [ -n "$pid" ] && ! WaitGone "$pid" 30; then
    echo "korax ($pid) still runs after -stop; ending it" >&2
    kill -KILL "$pid" 2>/dev/null || true
  fi
  service_running=0; korax_pid=""
}

# ProcessTicks PID: "own children" CPU time of a process in clock ticks: its utime+stime
# (all threads) and the cutime+cstime of the children it has waited for.
ProcessTicks() {
  sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13, $14 + $15 }'
}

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

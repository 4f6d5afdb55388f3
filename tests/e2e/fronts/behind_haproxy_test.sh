#!/usr/bin/env bash
# Three korax instances behind HAProxy, each in a network namespace of its own with its own
# address, brought up from one exported configuration by contrib/instances: under load
# from a client namespace one instance is killed and started again, another is paused and
# resumed, then all three go through the rolling restart, and no request fails and each
# answered request is in one instance's log with the client's own address; a change to the
# one configuration then reaches every instance through the same scripts. Before the load:
# access control by the client's address through the front, what a program sees, a trusted
# front's connection without a header, and a PROXY header from a client that is no front,
# which is not believed.
#   usage: behind_haproxy_test.sh BUILD_BIN CHECKOUT     (exit 77: skipped, with the reason)
set -uo pipefail

bin=$1
checkout=$2
instances=$checkout/contrib/instances/wendrake-instances.sh
export NTCTL=$bin/ntctl
service_key='HKLM\SYSTEM\CurrentControlSet\Services\Wendrake'

Skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" = 0 ] || Skip "network namespaces need root"
for program in haproxy socat curl openssl python3 ip; do
  command -v "$program" >/dev/null || Skip "$program is not installed (scripts/install-deps.sh)"
done

# Unique per run, so parallel runs never share a namespace; addresses live inside them only.
run=wf$$
net=10.77.0
front_ip=$net.10
client_ip=$net.21
other_ip=$net.22
roles=(hub front k1 k2 k3 client other)
declare -A address=([front]=$front_ip [k1]=$net.11 [k2]=$net.12 [k3]=$net.13
                    [client]=$client_ip [other]=$other_ip)
work=$(mktemp -d /tmp/wendrake-fronts.XXXXXX)
failures=0

Cleanup() {
  local role pids
  for role in "${roles[@]}"; do
    pids=$(ip netns pids "$run-$role" 2>/dev/null)
    [ -n "$pids" ] && kill -9 $pids 2>/dev/null
  done
  sleep 0.2
  for role in "${roles[@]}"; do ip netns del "$run-$role" 2>/dev/null; done
  rm -rf "$work"
}
trap Cleanup EXIT

In() { local role=$1; shift; ip netns exec "$run-$role" "$@"; }
Check() {   # Check WHAT CONDITION...: counts a failure with its description
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

Eventually() {   # Eventually COMMAND...: true once COMMAND is, within two seconds
  local tries=20
  until "$@"; do tries=$((tries - 1)); [ $tries -le 0 ] && return 1; sleep 0.1; done
}

# ---- The network: a bridge in the hub, one veth pair per namespace ----------------------
ip netns add "$run-hub" 2>/dev/null || Skip "network namespaces cannot be made here"
In hub ip link add br0 type bridge && In hub ip link set br0 up || Skip "no bridge here"
for role in front k1 k2 k3 client other; do
  ip netns add "$run-$role"
  ip link add eth0 netns "$run-$role" type veth peer name "$role" netns "$run-hub"
  In hub ip link set "$role" master br0 up
  In "$role" ip link set lo up
  In "$role" ip addr add "${address[$role]}/24" dev eth0
  In "$role" ip link set eth0 up
done

# ---- The site and its one configuration -------------------------------------------------
site=$work/site
mkdir -p "$site/docs" "$site/d" "$site/\$KORAX\$.ACL"
echo alive >"$site/alive.txt"
echo "for the client only" >"$site/private.txt"
printf 'Allow-user:\tGET, *, %s\n' "$client_ip" >"$site/\$KORAX\$.ACL/private.txt"
echo "plain text" >"$site/docs/readme.txt"
# A program that shows what it was told.
printf '%s\n' '#!/bin/sh' "printf 'Content-type: text/plain\\r\\n\\r\\n'" \
  'echo "REMOTE_ADDR=$REMOTE_ADDR HTTPS=${HTTPS:-off} SERVER_PORT=$SERVER_PORT"' \
  >"$site/vars.bat"
chmod 755 "$site/vars.bat"
workers=4
per_worker=15000   # more than the load can ask for in its time
python3 - "$site/d" "$workers" "$per_worker" <<'EOF'
import os, sys
folder, workers, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for w in range(workers):
    for n in range(count):
        with open(os.path.join(folder, f'{w}-{n}.txt'), 'w') as f:
            f.write(f'{w}-{n}\n')
EOF

# One certificate for the front and for the instances' own HTTPS port.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=front.test \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
cat "$work/cert.pem" "$work/key.pem" >"$work/front.pem"

scratch=$work/scratch
export_file=$work/site.reg
(
  export WENDRAKE_ROOT=$scratch
  "$NTCTL" svc create Wendrake "$bin/korax" --display "Wendrake Server" >/dev/null &&
  "$NTCTL" reg set "$service_key\\Parameters" Directory REG_SZ "$site" >/dev/null &&
  "$NTCTL" reg set "$service_key\\Parameters" LoggingEnabled REG_DWORD 1 >/dev/null &&
  "$NTCTL" reg set "$service_key\\Parameters" TrustedFronts REG_SZ "$front_ip" >/dev/null &&
  "$NTCTL" reg set "$service_key\\Parameters" SecurePortNo REG_DWORD 8443 >/dev/null &&
  "$NTCTL" reg set "$service_key\\Parameters" CertificateFile REG_SZ "$work/cert.pem" >/dev/null &&
  "$NTCTL" reg set "$service_key\\Parameters" PrivateKeyFile REG_SZ "$work/key.pem" >/dev/null &&
  "$NTCTL" reg export "$service_key" >"$export_file"
) || { echo "FAILED: the site's configuration could not be exported"; exit 1; }

table=$work/instances
for k in k1 k2 k3; do
  echo "$k $work/$k ${address[$k]}:8080 $run-$k" >>"$table"
done
"$instances" up "$table" "$export_file" || { echo "FAILED: instances did not come up"; exit 1; }

# ---- HAProxy in front ---------------------------------------------------------------------
socket=$work/haproxy.sock
"$instances" haproxy-config "$table" "$front_ip:443" "$front_ip:80" "$work/front.pem" \
  "$socket" >"$work/haproxy.cfg"
In front haproxy -c -f "$work/haproxy.cfg" >"$work/haproxy-check.out" 2>&1 || { echo "FAILED: haproxy.cfg"; cat "$work/haproxy-check.out"; exit 1; }
In front haproxy -D -p "$work/haproxy.pid" -f "$work/haproxy.cfg" ||
  { echo "FAILED: haproxy did not start"; exit 1; }

AllUp() {
  local tries=300 up
  while :; do
    up=$(echo "show stat" | socat -t 5 stdio "unix-connect:$socket" 2>/dev/null |
         awk -F, '$1 == "korax" && $2 != "BACKEND" && $18 == "UP"' | wc -l)
    [ "$up" = 3 ] && return 0
    tries=$((tries - 1)); [ $tries -le 0 ] && return 1
    sleep 0.1
  done
}
Check "all three instances are up at the front" AllUp

# ---- Through the front: the client's own address decides --------------------------------
Fetch() {   # Fetch ROLE URL: the status code the client in ROLE gets
  In "$1" curl -sk -o /dev/null -m 10 -w '%{http_code}' "$2"
}
Check "the admitted client gets the protected document through the front" \
  test "$(Fetch client "https://$front_ip/private.txt")" = 200
Check "another client is refused it through the front" \
  test "$(Fetch other "https://$front_ip/private.txt")" = 401
location=$(In client curl -sk -o /dev/null -m 10 -w '%{redirect_url}' "https://$front_ip/docs")
Check "a redirect names https and no port of the instance ($location)" \
  test "${location#https://}" != "$location" -a "${location%:8080/docs/}" = "$location"

vars=$(In client curl -sk -m 10 "https://$front_ip/vars.bat?x")
Check "a program reached over TLS at the front sees the client, HTTPS and the front's port ($vars)" \
  test "$vars" = "REMOTE_ADDR=$client_ip HTTPS=on SERVER_PORT=443"
vars=$(In client curl -s -m 10 "http://$front_ip/vars.bat?x")
Check "and over the front's plain side no HTTPS ($vars)" \
  test "$vars" = "REMOTE_ADDR=$client_ip HTTPS=off SERVER_PORT=80"

# Straight to an instance, past the front.
Raw() {   # Raw ROLE ADDRESS BYTES: what the instance answers (printf escapes in BYTES)
  In "$1" python3 -c '
import socket, sys
s = socket.create_connection((sys.argv[1], 8080), timeout=10)
s.sendall(sys.argv[2].encode().decode("unicode_escape").encode("latin-1"))
data = b""
try:
    while True:
        chunk = s.recv(65536)
        if not chunk: break
        data += chunk
except ConnectionResetError:
    pass   # closed with our bytes unread: nothing was answered
sys.stdout.write(data.decode("latin-1"))' "$2" "$3"
}
spoofed=$(Raw other "${address[k1]}" \
  "PROXY TCP4 $client_ip ${address[k1]} 40000 8080\r\nGET /private.txt HTTP/1.0\r\n\r\n")
Check "a PROXY header from a client that is no front is an ordinary request line" \
  test -n "$spoofed" -a "${spoofed#*for the client only}" = "$spoofed"
Check "that client's own address decides" \
  test "$(Fetch other "http://${address[k1]}:8080/private.txt")" = 401
ipv6=$(Raw front "${address[k1]}" \
  "PROXY TCP6 2001:DB8:0::7 2001:db8::1 40000 443\r\nGET /alive.txt HTTP/1.0\r\n\r\n")
Check "a front's IPv6 client is answered" test "${ipv6#HTTP/1.0 200}" != "$ipv6"
Check "and logged in its usual text form" Eventually \
  grep -q '^2001:db8::7 - - .*"GET /alive.txt HTTP/1.0" 200' "$work"/k1/drives/c/WINDOWS/KX*.LOG
ipv6=$(Raw front "${address[k1]}" \
  "PROXY TCP6 2001:db8::7 2001:db8::1 40000 8000\r\nGET /vars.bat?x HTTP/1.0\r\n\r\n")
Check "a program sees a front's IPv6 client in its usual text form" \
  test "${ipv6%REMOTE_ADDR=2001:db8::7 HTTPS=off SERVER_PORT=8000*}" != "$ipv6"
# A front that passes TLS through to the instance's HTTPS port sends its header first.
passed=$(In front python3 -c '
import socket, ssl, sys
s = socket.create_connection((sys.argv[1], 8443), timeout=10)
s.sendall(b"PROXY TCP4 " + sys.argv[2].encode() + b" " + sys.argv[3].encode() + b" 40000 443\r\n")
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
t = context.wrap_socket(s)
t.sendall(b"GET /vars.bat?x HTTP/1.0\r\n\r\n")
data = b""
try:
    while True:
        chunk = t.recv(65536)
        if not chunk: break
        data += chunk
except (ssl.SSLError, ConnectionResetError):
    pass
sys.stdout.write(data.decode("latin-1"))' "${address[k1]}" "$client_ip" "$front_ip")
Check "through a front that passes TLS on, the HTTPS port sees the client and HTTPS" \
  test "${passed%REMOTE_ADDR=$client_ip HTTPS=on SERVER_PORT=443*}" != "$passed"
unanswered=$(Raw front "${address[k1]}" "GET /alive.txt HTTP/1.0\r\n\r\n")
Check "a trusted front's connection without a header is closed unanswered" test -z "$unanswered"

# ---- Load, and faults while it runs -------------------------------------------------------
results=$work/results
stop=$work/stop
In client python3 - "$front_ip" "$workers" "$per_worker" "$stop" "$results" <<'EOF' &
import socket, ssl, sys, threading, time, os
front, workers, count, stop, results = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
deadline = time.monotonic() + 120          # bounded whatever happens
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
lines = []
lock = threading.Lock()

def fetch(path):
    try:
        with socket.create_connection((front, 443), timeout=40) as raw:
            with context.wrap_socket(raw) as s:
                s.sendall(f'GET {path} HTTP/1.0\r\n\r\n'.encode())
                data = b''
                while True:
                    chunk = s.recv(65536)
                    if not chunk: break
                    data += chunk
        parts = data.split(b' ', 2)
        return parts[1].decode() if len(parts) > 1 else 'empty'
    except Exception as error:
        return 'error:' + type(error).__name__

def work(w):
    for n in range(count):
        if os.path.exists(stop) or time.monotonic() > deadline: break
        path = f'/d/{w}-{n}.txt'
        code = fetch(path)
        with lock: lines.append(f'{path} {code}\n')

threads = [threading.Thread(target=work, args=(w,)) for w in range(workers)]
for t in threads: t.start()
for t in threads: t.join()
with open(results, 'w') as f: f.writelines(lines)
EOF
load=$!
started=$(date +%s)

sleep 3
In k1 kill -9 $(ip netns pids "$run-k1") 2>/dev/null
killed_at=$(date +%s.%N)
sleep 2
In k1 env WENDRAKE_ROOT="$work/k1" "$NTCTL" svc start Wendrake >/dev/null
Check "the killed instance started again" test $? = 0
AllUp
In k2 env WENDRAKE_ROOT="$work/k2" "$bin/korax" -pause >/dev/null
sleep 3
In k2 env WENDRAKE_ROOT="$work/k2" "$bin/korax" -resume >/dev/null
AllUp
Check "the rolling restart went through all three" "$instances" rolling-restart "$table" "$socket"
while [ $(( $(date +%s) - started )) -lt 20 ]; do sleep 0.5; done
Check "the load ran through every fault" kill -0 "$load"
touch "$stop"
wait "$load"
sleep 1

# ---- What the client got, and what the logs say ------------------------------------------
answered=$(awk '$2 == 200' "$results" | wc -l)
failed=$(awk '$2 != 200' "$results")
echo "requests: $(wc -l <"$results"), answered: $answered"
Check "requests were made" test "$answered" -gt 100
Check "no request failed${failed:+: $(echo "$failed" | head -5 | tr '\n' ' ')}" test -z "$failed"

cat "$work"/k?/drives/c/WINDOWS/KX*.LOG | tr -d '\r' |
  awk '$7 ~ /^\/d\// { print $7, $1 }' | sort >"$work/logged"
duplicates=$(awk '{ print $1 }' "$work/logged" | uniq -d | head -5)
strangers=$(awk -v client="$client_ip" '$2 != client' "$work/logged" | head -5)
missing=$(awk '$2 == 200 { print $1 }' "$results" | sort |
          comm -23 - <(awk '{ print $1 }' "$work/logged" | sort -u))
Check "no request is in two logs${duplicates:+: $duplicates}" test -z "$duplicates"
Check "every logged request names the client's own address${strangers:+: $strangers}" \
  test -z "$strangers"
# A request answered in full an instant before the kill can lose its log line, which is
# written after the client has seen the answer: at most one per connection in flight.
missing_count=$(printf '%s' "$missing" | grep -c . || true)
echo "answered but in no log: $missing_count (killed at $killed_at)"
Check "every other answered request is in a log" test "$missing_count" -le "$workers"

# A change to the one configuration reaches every instance: import it again, restart them
# one by one. The site's default document becomes the check document.
WENDRAKE_ROOT=$scratch "$NTCTL" reg set "$service_key\\Parameters" DefaultFileName REG_SZ \
  alive.txt >/dev/null
WENDRAKE_ROOT=$scratch "$NTCTL" reg export "$service_key" >"$export_file"
"$instances" up "$table" "$export_file" >/dev/null &&
  "$instances" rolling-restart "$table" "$socket" >/dev/null
homes=$(for i in 1 2 3 4 5 6; do In client curl -sk -m 10 "https://$front_ip/"; done | sort | uniq -c)
Check "after the change every instance answers with the new default document ($homes)" \
  test "$(echo $homes)" = "6 alive"

# The refused header was reported, once.
events=$(WENDRAKE_ROOT=$work/k1 "$NTCTL" events 2>/dev/null | grep -c "trusted front" || true)
Check "the trusted front's connection without a header was reported ($events)" test "$events" -ge 1

[ "$failures" = 0 ] && echo "PASSED" || echo "$failures FAILED"
exit $((failures > 0))

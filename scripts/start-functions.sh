#!/usr/bin/env bash
# Writes src/app/StartFunctions.txt: the functions of the headless program that its start, its
# first requests (a WebSocket upgrade with its "authenticate", one SIP OPTIONS to each of its
# UDP ports) and its first seconds of idling run, read from a callgrind run of the optimised
# program in a sandbox (own data, config, home and temporary folders; its own network
# namespace, so root).
# The link places them side by side; rerun this after large changes to the start.
# More callgrind outputs given after the seconds add the functions they ran (for instance those
# of the program run by bench_headless_idle under "valgrind --tool=callgrind --demangle=no
# --dump-every-bb=3000000": its sessions' requests and an account's registration).
# Usage: scripts/start-functions.sh [program, default build/release/src/app/Vorlan5] [seconds, default 10] [callgrind output...]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
program=$(realpath "${1:-$root/build/release/src/app/Vorlan5}")
seconds=${2:-10}
more=("${@:3}")
command -v valgrind >/dev/null || { echo "start-functions: valgrind is not installed" >&2; exit 1; }
sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/data/Vorlan5" "$sandbox/config" "$sandbox/tmp"
chmod 700 "$sandbox/data/Vorlan5"
# Any port: the network namespace below is the run's own. The token is this run's own.
token=V$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
printf '<?xml version="1.0"?>\n<options><rpc_api><enabled>true</enabled><port>20000</port><access_tokens><access_token><name>start</name><token>%s</token></access_token></access_tokens></rpc_api></options>\n' \
  "$token" >"$sandbox/data/Vorlan5/Config.xml"
export program seconds sandbox token
unshare -n bash -c '
  ip link set lo up
  env -i XDG_DATA_HOME="$sandbox/data" XDG_CONFIG_HOME="$sandbox/config" HOME="$sandbox" \
    TMPDIR="$sandbox/tmp" PATH=/usr/bin:/bin JACK_NO_START_SERVER=1 \
    valgrind --tool=callgrind --demangle=no --callgrind-out-file="$sandbox/callgrind.out" \
    "$program" --start-as-rpc-api-server >"$sandbox/out.txt" 2>"$sandbox/err.txt" </dev/null &
  pid=$!
  # A list without the requests is not written: the run fails once the program has ended.
  failed=0
  python3 - <<"REQUESTS" || failed=1
import base64, json, os, re, socket, time
# The upgrade and "authenticate" once the server listens (slow under callgrind).
deadline = time.time() + 180
while True:
    try:
        ws = socket.create_connection(("127.0.0.1", 20000), timeout=60)
        break
    except OSError:
        if time.time() > deadline:
            raise
        time.sleep(0.5)
key = base64.b64encode(os.urandom(16)).decode()
ws.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: " + key + "\r\nSec-WebSocket-Version: 13\r\n"
            "Sec-WebSocket-Protocol: text\r\n\r\n").encode())
reply = b""
while b"\r\n\r\n" not in reply:
    more = ws.recv(4096)
    if not more:
        break
    reply += more
if not reply.startswith(b"HTTP/1.1 101"):
    raise SystemExit("start-functions: the WebSocket upgrade was refused")
payload = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "authenticate",
                      "params": [os.environ["token"]]}).encode()
mask = os.urandom(4)
ws.sendall(bytes([0x81, 0x80 | len(payload)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))
if not re.search(rb"\"result\":\s*true", ws.recv(4096)):
    raise SystemExit("start-functions: \"authenticate\" was refused")
# One OPTIONS to each UDP port the program holds (the namespace holds no other program).
ports = set()
for line in open("/proc/net/udp").readlines()[1:]:
    ports.add(int(line.split()[1].split(":")[1], 16))
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind(("127.0.0.1", 0))
udp.settimeout(60)
me = udp.getsockname()[1]
answered = 0
for port in sorted(ports - {me}):
    udp.sendto(("OPTIONS sip:start@127.0.0.1:%d SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-start%d\r\n"
                "Max-Forwards: 70\r\nFrom: <sip:order@127.0.0.1>;tag=start\r\nTo: <sip:start@127.0.0.1>\r\n"
                "Call-ID: start-%d@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n"
                % (port, me, port, port)).encode(), ("127.0.0.1", port))
    try:
        udp.recv(4096)
        answered += 1
    except socket.timeout:
        pass
if answered == 0:
    raise SystemExit("start-functions: no OPTIONS was answered")
REQUESTS
  sleep "$seconds"
  kill -TERM "$pid"
  wait "$pid" || true
  [ "$failed" = 0 ] || { echo "start-functions: the first requests failed" >&2; exit 1; }
'
# Written beside, then moved: a run whose output cannot be read leaves the list as it was.
python3 - "$(basename "$program")" "$sandbox/callgrind.out" "${more[@]}" >"$sandbox/StartFunctions.txt" <<'EOF'
import re, sys
ran = set()
for path in sys.argv[2:]:
    # callgrind names each object and function once in a file, then refers to it by number.
    objects, functions, current = {}, {}, None
    for line in open(path):
        line = line.rstrip("\n")
        m = re.match(r"(c?ob)=\((\d+)\)(?: (.*))?$", line)
        if m:
            if m.group(3):
                objects[m.group(2)] = m.group(3)
            if m.group(1) == "ob":
                current = objects.get(m.group(2))
            continue
        m = re.match(r"(c?fn)=\((\d+)\)(?: (.*))?$", line)
        if m:
            if m.group(3):
                functions[m.group(2)] = m.group(3)
            if m.group(1) == "fn" and current and current.endswith("/" + sys.argv[1]):
                ran.add(functions[m.group(2)])
sections = set()
for name in ran:
    if not re.match(r"^[A-Za-z_][A-Za-z0-9_.$]*$", name):
        continue
    if name.endswith(".cold"):
        # The cold part GCC split off a function sits in that function's "unlikely" section.
        sections.add("unlikely." + name[: -len(".cold")])
        continue
    sections.add(name)
    # A constructor or destructor runs under either name of the pair; GCC emits the body in
    # the section of the base-object one (C2, D2).
    for one, two in (("C1E", "C2E"), ("D1E", "D2E")):
        if one in name:
            sections.add(name.replace(one, two))
print("# The sections (after \".text.\") of the headless program's functions that its start, its")
print("# first requests and its first seconds of idling run, written by scripts/start-functions.sh;")
print("# the link puts them side by side.")
print("\n".join(sorted(sections)))
EOF
mv "$sandbox/StartFunctions.txt" "$root/src/app/StartFunctions.txt"
echo "start-functions: $(grep -vc '^#' "$root/src/app/StartFunctions.txt") sections in src/app/StartFunctions.txt"

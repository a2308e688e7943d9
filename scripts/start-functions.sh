#!/usr/bin/env bash
# Writes src/app/StartFunctions.txt: the functions of the headless program that its start and
# its first seconds of idling run, read from a callgrind run of the optimised program in a
# sandbox (own data, config, home and temporary folders; its own network namespace, so root).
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
# Any port: the network namespace below is the run's own.
printf '<?xml version="1.0"?>\n<options><rpc_api><enabled>true</enabled><port>20000</port></rpc_api></options>\n' \
  >"$sandbox/data/Vorlan5/Config.xml"
export program seconds sandbox
unshare -n bash -c '
  ip link set lo up
  env -i XDG_DATA_HOME="$sandbox/data" XDG_CONFIG_HOME="$sandbox/config" HOME="$sandbox" \
    TMPDIR="$sandbox/tmp" PATH=/usr/bin:/bin JACK_NO_START_SERVER=1 \
    valgrind --tool=callgrind --demangle=no --callgrind-out-file="$sandbox/callgrind.out" \
    "$program" --start-as-rpc-api-server >"$sandbox/out.txt" 2>"$sandbox/err.txt" </dev/null &
  pid=$!
  sleep "$seconds"
  kill -TERM "$pid"
  wait "$pid" || true
'
python3 - "$(basename "$program")" "$sandbox/callgrind.out" "${more[@]}" >"$root/src/app/StartFunctions.txt" <<'EOF'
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
print("# The sections (after \".text.\") of the headless program's functions that its start and its")
print("# first seconds of idling run, written by scripts/start-functions.sh; the link puts them")
print("# side by side.")
print("\n".join(sorted(sections)))
EOF
echo "start-functions: $(grep -vc '^#' "$root/src/app/StartFunctions.txt") sections in src/app/StartFunctions.txt"

#!/bin/sh
# Call set-up benchmark of the dialog layer, run by a developer (not by ctest): sipp calls
# sipua, which answers every call, on 127.0.0.1. Prints call set-ups and tear-downs per
# second, failed calls, and the memory of each idle dialog (RSS growth / dialogs held).
#
#   tools/sipua/bench.sh [path/to/sipua]
#   environment: RATE (calls/s offered, 1000), COUNT (calls, 5000), LIMIT (calls at once,
#   200), IDLE (dialogs held for the memory figure, 1000)
# Use an optimised build without sanitizers for figures worth comparing.
set -eu

SIPUA=${1:-build/release/tools/sipua/sipua}
RATE=${RATE:-1000}
COUNT=${COUNT:-5000}
LIMIT=${LIMIT:-200}
IDLE=${IDLE:-1000}

[ -x "$SIPUA" ] || { echo "bench: no sipua at $SIPUA" >&2; exit 2; }
command -v sipp >/dev/null || { echo "bench: sipp is not installed" >&2; exit 2; }

WORK=$(mktemp -d /tmp/vorlan-bench-XXXXXX)
UA_PID=""
SIPP_PID=""
cleanup() {
  [ -n "$SIPP_PID" ] && kill "$SIPP_PID" 2>/dev/null || true
  [ -n "$UA_PID" ] && kill "$UA_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

free_port() {
  python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

start_ua() {
  UA_PORT=$(free_port)
  "$SIPUA" --port "$UA_PORT" --answer --quiet 2>"$WORK/sipua.log" &
  UA_PID=$!
  sleep 1
  kill -0 "$UA_PID" 2>/dev/null || { echo "bench: sipua did not start" >&2; cat "$WORK/sipua.log" >&2; exit 1; }
}

stop_ua() {
  kill "$UA_PID" 2>/dev/null || true
  wait "$UA_PID" 2>/dev/null || true
  UA_PID=""
}

# A column of the last line of sipp's statistics file, by its header name.
stat_column() {
  awk -F';' -v name="$2" 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == name) col = i; next }
                          { last = $col } END { print (col ? last : "?") }' "$1"
}

# 1. Throughput: each call is set up (INVITE, 180, 200, ACK) and torn down (BYE, 200) at once.
start_ua
SIPP_PORT=$(free_port)
T0=$(date +%s%N)
set +e
sipp -sn uac "127.0.0.1:$UA_PORT" -i 127.0.0.1 -p "$SIPP_PORT" -r "$RATE" -m "$COUNT" -l "$LIMIT" -d 0 \
  -nostdin -timeout 300s -trace_stat -stf "$WORK/calls.csv" -fd 1 >/dev/null 2>"$WORK/sipp.err"
SIPP_STATUS=$?
set -e
T1=$(date +%s%N)
stop_ua
OK=$(stat_column "$WORK/calls.csv" "SuccessfulCall(C)")
FAILED=$(stat_column "$WORK/calls.csv" "FailedCall(C)")
ELAPSED_MS=$(( (T1 - T0) / 1000000 ))
echo "calls: $COUNT offered at $RATE/s, at most $LIMIT at once"
echo "successful calls: $OK, failed calls: $FAILED (sipp exit status $SIPP_STATUS)"
if [ "$ELAPSED_MS" -gt 0 ] && [ "$OK" != "?" ]; then
  echo "calls per second: $(( OK * 1000 / ELAPSED_MS )) ($OK calls in $ELAPSED_MS ms)"
fi

# 2. Memory: IDLE calls answered and left standing; the answering side's RSS growth.
start_ua
BEFORE=$(rss_kb "$UA_PID")
SIPP_PORT=$(free_port)
sipp -sn uac "127.0.0.1:$UA_PORT" -i 127.0.0.1 -p "$SIPP_PORT" -r 500 -m "$IDLE" -l "$IDLE" -d 600000 \
  -nostdin -timeout 700s >/dev/null 2>"$WORK/sipp-idle.err" &
SIPP_PID=$!
sleep $(( IDLE / 500 + 3 ))
AFTER=$(rss_kb "$UA_PID")
kill "$SIPP_PID" 2>/dev/null || true
wait "$SIPP_PID" 2>/dev/null || true
SIPP_PID=""
stop_ua
DELTA=$(( AFTER - BEFORE ))
echo "idle dialogs: $IDLE, RSS $BEFORE kB -> $AFTER kB"
echo "memory per idle dialog: $(( DELTA * 1024 / IDLE )) bytes"

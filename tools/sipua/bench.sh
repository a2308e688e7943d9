#!/bin/sh
# Benchmarks of sipua, run by a developer (never by ctest or CI): sipp calls sipua, which
# answers every call, on 127.0.0.1. Each call is set up (INVITE, 180, 200, ACK) and torn
# down (BYE, 200) at once. Sections, all by default:
#   throughput  calls per second for COUNT calls offered at RATE, and failed calls
#   dialogs     memory of each idle dialog (RSS growth / dialogs held)
#   maxrate     highest call rate sipua answers with no failed call over STEP_S seconds
#               (doubling from 100, then halving the gap)
#   cpu         sipua's CPU time per call at 100, 400 and 1600 calls/s (CPU_RATES)
#   overload    peak resident memory (VmHWM) over OVERLOAD_S seconds at twice the highest
#               clean rate (MAXRATE, or the maxrate section's figure), with the 503s sent
#   idle        wake-ups per second of an idle sipua (context switches over 10 s)
#
#   tools/sipua/bench.sh [path/to/sipua] [section ...]
#   environment: RATE (1000), COUNT (5000), LIMIT (calls at once, 200), IDLE (dialogs held,
#   1000), STEP_S (10), CPU_S (10), OVERLOAD_S (20), MAXRATE (skip the search), CPU_RATES,
#   TRANSPORT (udp, or tcp: sipp on one TCP connection, so the overload section shows the
#   stream transport's receive-backlog shedding)
# Use an optimised build without sanitizers for figures worth comparing.
set -eu

SIPUA=${1:-build/release/tools/sipua/sipua}
[ $# -gt 0 ] && shift
SECTIONS=${*:-throughput dialogs maxrate cpu overload idle}
RATE=${RATE:-1000}
COUNT=${COUNT:-5000}
LIMIT=${LIMIT:-200}
IDLE=${IDLE:-1000}
STEP_S=${STEP_S:-10}
CPU_S=${CPU_S:-10}
OVERLOAD_S=${OVERLOAD_S:-20}
CPU_RATES=${CPU_RATES:-100 400 1600}
MAXRATE=${MAXRATE:-}
TRANSPORT=${TRANSPORT:-udp}
case "$TRANSPORT" in
  udp) UA_TRANSPORT=""; SIPP_TRANSPORT="-t u1" ;;
  tcp) UA_TRANSPORT="--tcp"; SIPP_TRANSPORT="-t t1" ;;
  *) echo "bench: TRANSPORT is udp or tcp" >&2; exit 2 ;;
esac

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

status_kb() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }
rss_kb() { status_kb "$1" VmRSS; }

# User plus system CPU time of a process in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
TICKS=$(getconf CLK_TCK)

# Context switches of every thread of a process: each one is a wake-up.
switches() {
  cat /proc/"$1"/task/*/status | awk '/^(non)?voluntary_ctxt_switches:/ { n += $2 } END { print n }'
}

start_ua() {
  UA_PORT=$(free_port)
  "$SIPUA" --port "$UA_PORT" $UA_TRANSPORT --answer --quiet 2>"$WORK/sipua.log" &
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

# run_calls RATE COUNT: sipp offers COUNT calls at RATE/s to the running sipua; sets OK,
# FAILED (calls) and SIPP_STATUS. Calls still open 32 s after the last is offered fail.
run_calls() {
  SIPP_PORT=$(free_port)
  rm -f "$WORK/calls.csv"
  set +e
  sipp -sn uac "127.0.0.1:$UA_PORT" $SIPP_TRANSPORT -i 127.0.0.1 -p "$SIPP_PORT" -r "$1" -m "$2" -l 100000 -d 0 \
    -nostdin -timeout $(( $2 / $1 + 40 ))s -recv_timeout 32000 -trace_stat -stf "$WORK/calls.csv" -fd 1 \
    >/dev/null 2>"$WORK/sipp.err"
  SIPP_STATUS=$?
  set -e
  OK=$(stat_column "$WORK/calls.csv" "SuccessfulCall(C)")
  FAILED=$(stat_column "$WORK/calls.csv" "FailedCall(C)")
}

section_throughput() {
  start_ua
  SIPP_PORT=$(free_port)
  T0=$(date +%s%N)
  set +e
  sipp -sn uac "127.0.0.1:$UA_PORT" $SIPP_TRANSPORT -i 127.0.0.1 -p "$SIPP_PORT" -r "$RATE" -m "$COUNT" -l "$LIMIT" -d 0 \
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
}

section_dialogs() {
  start_ua
  BEFORE=$(rss_kb "$UA_PID")
  SIPP_PORT=$(free_port)
  sipp -sn uac "127.0.0.1:$UA_PORT" $SIPP_TRANSPORT -i 127.0.0.1 -p "$SIPP_PORT" -r 500 -m "$IDLE" -l "$IDLE" -d 600000 \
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
}

# clean RATE: true when STEP_S seconds of calls at RATE/s all succeed (a fresh sipua each time).
clean() {
  start_ua
  run_calls "$1" $(( $1 * STEP_S ))
  stop_ua
  echo "  $1 calls/s: $OK successful, $FAILED failed"
  [ "$OK" != "?" ] && [ "$FAILED" = 0 ] && [ "$OK" -eq $(( $1 * STEP_S )) ]
}

section_maxrate() {
  echo "highest clean rate, $STEP_S s per step:"
  good=0
  bad=0
  r=100
  while [ "$r" -le 25600 ]; do
    if clean "$r"; then good=$r; r=$(( r * 2 )); else bad=$r; break; fi
  done
  if [ "$good" -gt 0 ] && [ "$bad" -gt 0 ]; then
    while [ $(( bad - good )) -gt $(( good / 8 )) ]; do
      mid=$(( (good + bad) / 2 ))
      if clean "$mid"; then good=$mid; else bad=$mid; fi
    done
  fi
  MAXRATE=$good
  echo "highest zero-failure call rate: $MAXRATE calls/s"
}

section_cpu() {
  for r in $CPU_RATES; do
    start_ua
    C0=$(cpu_ticks "$UA_PID")
    run_calls "$r" $(( r * CPU_S ))
    C1=$(cpu_ticks "$UA_PID")
    stop_ua
    if [ "$OK" != "?" ] && [ "$OK" -gt 0 ]; then
      echo "cpu at $r calls/s: $(( (C1 - C0) * 1000000 / TICKS / OK )) us per call ($OK successful, $FAILED failed)"
    else
      echo "cpu at $r calls/s: no successful call ($FAILED failed)"
    fi
  done
}

section_overload() {
  [ -n "$MAXRATE" ] || section_maxrate
  r=$(( MAXRATE * 2 ))
  [ "$r" -gt 0 ] || r=3200
  start_ua
  run_calls "$r" $(( r * OVERLOAD_S ))
  PEAK=$(status_kb "$UA_PID" VmHWM)
  stop_ua
  echo "overload ($TRANSPORT) at $r calls/s for $OVERLOAD_S s: peak RSS $PEAK kB; $OK successful, $FAILED failed"
  grep "overload:" "$WORK/sipua.log" | sed 's/^/  /' || true
}

section_idle() {
  start_ua
  sleep 2
  S0=$(switches "$UA_PID")
  sleep 10
  S1=$(switches "$UA_PID")
  stop_ua
  echo "idle wake-ups: $(( S1 - S0 )) in 10 s ($(( (S1 - S0) / 10 )) per second)"
}

for s in $SECTIONS; do
  case "$s" in
    throughput | dialogs | maxrate | cpu | overload | idle) "section_$s" ;;
    *) echo "bench: unknown section $s" >&2; exit 2 ;;
  esac
done

#!/bin/sh
# Benchmarks of sipua, run by a developer (never by ctest or CI): sipp calls sipua, which
# answers every call, on 127.0.0.1. Each call is set up (INVITE, 180, 200, ACK) and torn
# down (BYE, 200) at once. Sections, all by default:
#   throughput  calls per second for COUNT calls offered at RATE, and failed calls
#   dialogs     memory of each idle dialog (RSS growth / dialogs held)
#   maxrate     highest call rate sipua answers with no failed call over STEP_S seconds
#               (doubling from 100, then halving the gap)
#   cpu         sipua's CPU time per call at 100, 400 and 1600 calls/s (CPU_RATES); with
#               UA_CPUS one core, also with that core kept from sleeping
#   overload    peak resident memory (VmHWM) over OVERLOAD_S seconds at twice the highest
#               clean rate (MAXRATE, or the maxrate section's figure), with the 503s sent,
#               the RSS every 10 s against the first 30 s peak (aim: at most 1.2x over 120 s)
#               and the calls completed against the clean rate
#   idle        wake-ups per second of an idle sipua (context switches over 10 s)
#   baresip     baresip's highest clean rate, searched as maxrate searches sipua's (baresip
#               auto-answering on 127.0.0.1, PCMU with a tone file), and sipua's ratio to it
#               (MAXRATE, or the maxrate section's figure; aim 16x)
#   engine      the engine's benchmarks next to this sipua in its build tree: passes of the
#               idle SIP thread (bench_sip_thread_idle, aim 0), of one whose call holds a KPML
#               subscription (bench_sip_kpml_idle, aim 0) and one engine start-and-stop cycle
#               (bench_engine_cycle)
#
#   tools/sipua/bench.sh [path/to/sipua] [section ...]
#   environment: RATE (1000), COUNT (5000), LIMIT (calls at once, 200), IDLE (dialogs held,
#   1000), STEP_S (10), CPU_S (10), OVERLOAD_S (120), MAXRATE (skip the search), CPU_RATES,
#   TRANSPORT (udp, or tcp: sipp on one TCP connection, so the overload section shows the
#   stream transport's receive-backlog shedding), UA_CPUS and SIPP_CPUS (taskset core lists
#   keeping sipua and sipp apart, and off cores others use), SIPP_PROCS (callers sharing the
#   rate, 1; give them SIPP_CPUS of their own), UA_STATS (seconds between the counts sipua
#   logs of what it holds, shown by the throughput section; the overload section logs them
#   every 10 s)
# Use an optimised build without sanitizers for figures worth comparing.
set -eu

SIPUA=${1:-build/release/tools/sipua/sipua}
[ $# -gt 0 ] && shift
SECTIONS=${*:-throughput dialogs maxrate cpu overload idle baresip engine}
RATE=${RATE:-1000}
COUNT=${COUNT:-5000}
LIMIT=${LIMIT:-200}
IDLE=${IDLE:-1000}
STEP_S=${STEP_S:-10}
CPU_S=${CPU_S:-10}
OVERLOAD_S=${OVERLOAD_S:-120}
CPU_RATES=${CPU_RATES:-100 400 1600}
MAXRATE=${MAXRATE:-}
SIPP_PROCS=${SIPP_PROCS:-1}
TRANSPORT=${TRANSPORT:-udp}
# Prefixes that pin a command (taskset execs it, so $! stays the pinned process).
UA_PIN=${UA_CPUS:+taskset -c $UA_CPUS}
SIPP_PIN=${SIPP_CPUS:+taskset -c $SIPP_CPUS}
case "$TRANSPORT" in
  udp) UA_TRANSPORT=""; SIPP_TRANSPORT="-t u1" ;;
  tcp) UA_TRANSPORT="--tcp"; SIPP_TRANSPORT="-t t1" ;;
  *) echo "bench: TRANSPORT is udp or tcp" >&2; exit 2 ;;
esac
case "$SIPP_PROCS" in
  "" | 0 | *[!0-9]*) echo "bench: SIPP_PROCS is a number of callers, 1 or more" >&2; exit 2 ;;
esac

[ -x "$SIPUA" ] || { echo "bench: no sipua at $SIPUA" >&2; exit 2; }
command -v sipp >/dev/null || { echo "bench: sipp is not installed" >&2; exit 2; }

WORK=$(mktemp -d /tmp/vorlan-bench-XXXXXX)
UA_PID=""
SIPP_PID=""
AWAKE_PID=""
cleanup() {
  [ -n "$AWAKE_PID" ] && kill "$AWAKE_PID" 2>/dev/null || true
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

# Time a process has spent on a processor, in nanoseconds (the scheduler's own count).
cpu_ns() { awk '{ print $1 }' "/proc/$1/schedstat"; }

# Context switches of every thread of a process: each one is a wake-up.
switches() {
  cat /proc/"$1"/task/*/status | awk '/^(non)?voluntary_ctxt_switches:/ { n += $2 } END { print n }'
}

start_ua() {
  UA_PORT=$(free_port)
  $UA_PIN "$SIPUA" --port "$UA_PORT" $UA_TRANSPORT --answer --quiet ${UA_STATS:+--stats $UA_STATS} 2>"$WORK/sipua.log" &
  UA_PID=$!
  sleep 1
  kill -0 "$UA_PID" 2>/dev/null || { echo "bench: sipua did not start" >&2; cat "$WORK/sipua.log" >&2; exit 1; }
}

stop_ua() {
  kill "$UA_PID" 2>/dev/null || true
  wait "$UA_PID" 2>/dev/null || true
  UA_PID=""
  exec 9>&-  # baresip's standard input, when it was the callee
}

# A column of the last line of sipp's statistics file, by its header name.
stat_column() {
  awk -F';' -v name="$2" 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == name) col = i; next }
                          { last = $col } END { print (col ? last : "?") }' "$1"
}

# run_calls RATE COUNT: sipp offers COUNT calls at RATE/s to the running callee; sets OK,
# FAILED (calls) and SIPP_STATUS (the worst of the callers). Calls still open 32 s after the
# last is offered fail. SIPP_PROCS callers share the rate, each on its own port: one sipp is
# a single thread, and past a few thousand calls a second it, not the callee, is what fails.
run_calls() {
  n=$SIPP_PROCS
  [ "$n" -le "$1" ] || n=$1  # every caller offers at least one call a second
  pids=""
  i=0
  while [ "$i" -lt "$n" ]; do
    rate=$(( $1 / n + (i < $1 % n ? 1 : 0) ))
    count=$(( $2 * rate / $1 ))
    rm -f "$WORK/calls$i.csv"
    port=$(free_port)
    $SIPP_PIN sipp -sn uac "127.0.0.1:$UA_PORT" $SIPP_TRANSPORT -i 127.0.0.1 -p "$port" -r "$rate" -m "$count" -l 100000 -d 0 \
      -nostdin -timeout $(( count / rate + 40 ))s -recv_timeout 32000 -trace_stat -stf "$WORK/calls$i.csv" -fd 1 \
      >/dev/null 2>"$WORK/sipp$i.err" &
    pids="$pids $!"
    i=$(( i + 1 ))
  done
  SIPP_STATUS=0
  for pid in $pids; do
    status=0
    wait "$pid" || status=$?
    [ "$status" -le "$SIPP_STATUS" ] || SIPP_STATUS=$status
  done
  OK=0
  FAILED=0
  i=0
  while [ "$i" -lt "$n" ]; do
    ok=$(stat_column "$WORK/calls$i.csv" "SuccessfulCall(C)")
    failed=$(stat_column "$WORK/calls$i.csv" "FailedCall(C)")
    if [ "$ok" = "?" ] || [ "$failed" = "?" ] || [ -z "$ok" ] || [ -z "$failed" ]; then
      OK="?"
      FAILED="?"
      return 0
    fi
    OK=$(( OK + ok ))
    FAILED=$(( FAILED + failed ))
    i=$(( i + 1 ))
  done
}

section_throughput() {
  start_ua
  SIPP_PORT=$(free_port)
  T0=$(date +%s%N)
  set +e
  $SIPP_PIN sipp -sn uac "127.0.0.1:$UA_PORT" $SIPP_TRANSPORT -i 127.0.0.1 -p "$SIPP_PORT" -r "$RATE" -m "$COUNT" -l "$LIMIT" -d 0 \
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
  # Calls it shed, and with UA_STATS=S what it held every S seconds.
  grep -E "overload:|stats at" "$WORK/sipua.log" | sed 's/^/  /' || true
}

section_dialogs() {
  start_ua
  BEFORE=$(rss_kb "$UA_PID")
  SIPP_PORT=$(free_port)
  $SIPP_PIN sipp -sn uac "127.0.0.1:$UA_PORT" $SIPP_TRANSPORT -i 127.0.0.1 -p "$SIPP_PORT" -r 500 -m "$IDLE" -l "$IDLE" -d 600000 \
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

# baresip as the callee instead of sipua (start_baresip sets UA_PORT and UA_PID as start_ua
# does): a fresh configuration each time, auto-answering every call with PCMU (what sipp's
# built-in caller offers) and a tone file as its audio source, as the user sipp calls.
BARESIP=${BARESIP:-/usr/bin/baresip}
# baresip binds more than the probed UDP port (TCP, TLS): when another program holds one it
# ends at once, and is started again on another port.
start_baresip() {
  attempt=0
  until start_baresip_once; do
    attempt=$(( attempt + 1 ))
    [ "$attempt" -lt 5 ] || { echo "bench: baresip did not start" >&2; cat "$WORK/baresip/log" >&2; exit 1; }
  done
}

# start_baresip_once: false when baresip ended before it was ready.
start_baresip_once() {
  UA_PORT=$(free_port)
  dir="$WORK/baresip"
  rm -rf "$dir"
  mkdir -p "$dir"
  python3 -c 'import math, struct, sys, wave
w = wave.open(sys.argv[1], "wb"); w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 400 * i / 8000))) for i in range(80000)))' \
    "$dir/tone.wav"
  cat >"$dir/config" <<CONFIG
poll_method epoll
sip_listen 127.0.0.1:$UA_PORT
sip_trans_def udp
net_interface 127.0.0.1
call_max_calls 100000
module_path /usr/lib/baresip/modules
module stdio.so
module g711.so
module aufile.so
module_app account.so
audio_source aufile,$dir/tone.wav
CONFIG
  echo "<sip:service@127.0.0.1:$UA_PORT>;regint=0;answermode=auto;audio_codecs=PCMU" >"$dir/accounts"
  # Its standard input is a FIFO this shell holds open: baresip ends when it reads end of file.
  mkfifo "$dir/in"
  $UA_PIN "$BARESIP" -f "$dir" -t 100000 <"$dir/in" >"$dir/log" 2>&1 &
  UA_PID=$!
  exec 9>"$dir/in"
  tries=0
  until grep -q "baresip is ready" "$dir/log" 2>/dev/null; do
    tries=$(( tries + 1 ))
    [ "$tries" -le 300 ] || { echo "bench: baresip was not ready in 30 s" >&2; cat "$dir/log" >&2; exit 1; }
    if ! kill -0 "$UA_PID" 2>/dev/null; then
      stop_ua
      return 1
    fi
    sleep 0.1
  done
}

# clean RATE: true when STEP_S seconds of calls at RATE/s all succeed (a fresh callee each
# time: sipua, or baresip with CALLEE=baresip).
CALLEE=sipua
clean() {
  if [ "$CALLEE" = baresip ]; then start_baresip; else start_ua; fi
  run_calls "$1" $(( $1 * STEP_S ))
  stop_ua
  echo "  $1 calls/s: $OK successful, $FAILED failed"
  [ "$OK" != "?" ] && [ "$FAILED" = 0 ] && [ "$OK" -eq $(( $1 * STEP_S )) ]
}

# highest_clean: sets GOOD to the highest rate at which clean holds (doubling from 100, then
# halving the gap).
highest_clean() {
  GOOD=0
  bad=0
  r=100
  while [ "$r" -le 25600 ]; do
    if clean "$r"; then GOOD=$r; r=$(( r * 2 )); else bad=$r; break; fi
  done
  if [ "$GOOD" -gt 0 ] && [ "$bad" -gt 0 ]; then
    while [ $(( bad - GOOD )) -gt $(( GOOD / 8 )) ]; do
      mid=$(( (GOOD + bad) / 2 ))
      if clean "$mid"; then GOOD=$mid; else bad=$mid; fi
    done
  fi
}

section_maxrate() {
  echo "highest clean rate, $STEP_S s per step:"
  CALLEE=sipua
  highest_clean
  MAXRATE=$GOOD
  echo "highest zero-failure call rate: $MAXRATE calls/s"
}

section_baresip() {
  [ -x "$BARESIP" ] || { echo "baresip: not installed at $BARESIP"; return 0; }
  [ "$TRANSPORT" = udp ] || { echo "baresip: compared over UDP only"; return 0; }
  [ -n "$MAXRATE" ] || section_maxrate
  echo "baresip's highest clean rate, $STEP_S s per step:"
  CALLEE=baresip
  highest_clean
  CALLEE=sipua
  echo "highest zero-failure call rate: sipua $MAXRATE calls/s, baresip $GOOD calls/s"
  if [ "$GOOD" -gt 0 ]; then
    echo "sipua / baresip: $(( MAXRATE * 10 / GOOD / 10 )).$(( MAXRATE * 10 / GOOD % 10 ))x (aim: 16x)"
  else
    echo "sipua / baresip: baresip had no clean rate"
  fi
}

section_engine() {
  tree=$(cd "$(dirname "$SIPUA")/../.." && pwd)
  idle="$tree/tests/engine/sip/bench_sip_thread_idle"
  kpml="$tree/tests/engine/sip/bench_sip_kpml_idle"
  cycle="$tree/tests/engine/api/bench_engine_cycle"
  if [ -x "$idle" ]; then $UA_PIN "$idle" 5; else echo "engine: no $idle (build bench_sip_thread_idle)"; fi
  if [ -x "$kpml" ]; then
    # The engine's sound probing talks on stderr; the figure is on stdout.
    VORLAN_SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd) $UA_PIN "$kpml" 5 2>/dev/null || echo "engine: $kpml failed"
  else
    echo "engine: no $kpml (build bench_sip_kpml_idle)"
  fi
  if [ -x "$cycle" ]; then
    $UA_PIN "$cycle" --benchmark_min_time=1 2>/dev/null | grep -E "^(Benchmark|Engine|-)" || true
  else
    echo "engine: no $cycle (build bench_engine_cycle)"
  fi
}

# One CPU-per-call figure: sipua's time on a processor (the scheduler's count, in ns) over
# CPU_S seconds of calls at $1/s.
cpu_at() {
  start_ua
  C0=$(cpu_ns "$UA_PID")
  run_calls "$1" $(( $1 * CPU_S ))
  C1=$(cpu_ns "$UA_PID")
  stop_ua
  if [ "$OK" != "?" ] && [ "$OK" -gt 0 ]; then
    CPU_US=$(( (C1 - C0) / 1000 / OK ))
  else
    CPU_US=""
  fi
}

# At a few calls a second every message wakes an idle processor, and on a virtual machine
# that wake-up can cost more than the message's work (on the machine this was written on, a
# bare select-and-echo loop paid three times as much per datagram at 300/s as at 4,800/s).
# With UA_CPUS one core, each rate also runs with that core kept awake by a spinner at idle
# priority (it yields to sipua at once): that figure leaves out the core's wake-ups from idle,
# not the caches sipua finds cold after each pause.
section_cpu() {
  for r in $CPU_RATES; do
    cpu_at "$r"
    if [ -z "$CPU_US" ]; then
      echo "cpu at $r calls/s: no successful call ($FAILED failed)"
      continue
    fi
    line="cpu at $r calls/s: $CPU_US us per call ($OK successful, $FAILED failed)"
    case "${UA_CPUS:-}" in
      "" | *[!0-9]*) ;;
      *)
        taskset -c "$UA_CPUS" chrt --idle 0 sh -c 'while :; do :; done' &
        AWAKE_PID=$!
        cpu_at "$r"
        kill "$AWAKE_PID" 2>/dev/null || true
        wait "$AWAKE_PID" 2>/dev/null || true
        AWAKE_PID=""
        line="$line; core kept awake: ${CPU_US:-?} us per call"
        ;;
    esac
    echo "$line"
  done
}

# sample_rss PID FILE: "second RSS-kB" lines, one a second, while the process lives and
# FILE.stop does not exist.
sample_rss() {
  t=0
  while kill -0 "$1" 2>/dev/null && [ ! -e "$2.stop" ]; do
    kb=$(rss_kb "$1" 2>/dev/null) || break
    echo "$t $kb" >>"$2"
    sleep 1
    t=$(( t + 1 ))
  done
}

# Highest RSS (kB) sampled up to second $2 (inclusive) of a sample_rss file.
rss_peak_until() { awk -v end="$2" '$1 <= end && $2 > p { p = $2 } END { print p + 0 }' "$1"; }

section_overload() {
  [ -n "$MAXRATE" ] || section_maxrate
  r=$(( MAXRATE * 2 ))
  [ "$r" -gt 0 ] || r=3200
  UA_STATS=10
  start_ua
  UA_STATS=""
  rm -f "$WORK/rss.txt" "$WORK/rss.txt.stop"
  sample_rss "$UA_PID" "$WORK/rss.txt" &
  AWAKE_PID=$!
  run_calls "$r" $(( r * OVERLOAD_S ))
  PEAK=$(status_kb "$UA_PID" VmHWM)
  touch "$WORK/rss.txt.stop"
  wait "$AWAKE_PID" 2>/dev/null || true
  stop_ua
  AWAKE_PID=""
  echo "overload ($TRANSPORT) at $r calls/s for $OVERLOAD_S s: peak RSS $PEAK kB; $OK successful, $FAILED failed"
  grep -E "overload:|stats at" "$WORK/sipua.log" | sed 's/^/  /' || true
  # The RSS over time: growth after the first 30 s is what is kept and never let go.
  awk '$1 % 10 == 0 { printf "  %3d s: %d kB\n", $1, $2 }' "$WORK/rss.txt"
  # Calls are offered for OVERLOAD_S seconds; the callers wait for the last ones after that.
  if [ "$OVERLOAD_S" -gt 30 ]; then
    P30=$(rss_peak_until "$WORK/rss.txt" 30)
    LATER=$(awk -v end="$OVERLOAD_S" '$1 > 30 && $1 <= end && $2 > p { p = $2 } END { print p + 0 }' "$WORK/rss.txt")
    if [ "$P30" -gt 0 ]; then
      echo "  RSS from 30 s to $OVERLOAD_S s at most $LATER kB, $(( LATER * 100 / P30 ))% of the first 30 s peak $P30 kB (aim: 120%)"
    fi
  fi
  if [ "$OK" != "?" ] && [ "$MAXRATE" -gt 0 ]; then
    echo "  completed $(( OK / OVERLOAD_S )) calls/s, $(( OK * 100 / OVERLOAD_S / MAXRATE ))% of the clean rate $MAXRATE calls/s"
  fi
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
    throughput | dialogs | maxrate | cpu | overload | idle | baresip | engine) "section_$s" ;;
    *) echo "bench: unknown section $s" >&2; exit 2 ;;
  esac
done

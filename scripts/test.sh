#!/usr/bin/env bash
# Builds and runs everything CI checks: the ThreadSanitizer subset, the AddressSanitizer/UBSan
# suite (with the fuzz targets replaying their seed corpora), then the whole suite again in
# the optimised build scripts/run.sh makes (build/release), where timing faults that the
# sanitizers' slowness hides show up. Benchmarks are built, not run. After each suite a check
# finds what it left: processes of the tree, files in the user's data folder, test folders in
# the temporary folder. Every skipped test is listed at the end with its reason; a test
# skipped because something is not installed (a package of scripts/packages.d, which setup.sh
# installs) fails its row and the run, while a skip for what the machine cannot offer (no
# camera, no sound card, no namespaces) stays a skip. Exits non-zero when any build, test,
# check or such skip fails.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/setup.sh || exit 1

jobs=$(nproc)
# Cached objects are keyed by paths relative to the tree, so a fresh clone in another folder
# (CI's) reuses what an earlier run of the same sources compiled.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# The leak checker does not read the dynamic thread-local storage it would record from
# __tls_get_addr: this system's C library's layout fools the runtime's guess of its version,
# and the range it then scans is garbage (at a program's end, under load: "Tracer caught
# signal 11" in ScanRangeForPointers, though every test had passed). Static TLS, stacks and
# the heap are scanned as before; a pointer kept only in a loaded module's TLS would be
# reported as a leak, never hidden.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
failed=0
passed_total=0
failed_total=0
failed_names=()
failure_lines=()
skip_lines=()

# What the suite may not leave: programs of the tree still running, new files in the user's
# own data folder, anything in the suite's temporary folder (ctest keeps its own files in the
# build tree). Each suite runs with a temporary folder of its own (TMPDIR), so that what other
# runs on the machine make in /tmp meanwhile is never taken for the suite's.
data_folder="${XDG_DATA_HOME:-$HOME/.local/share}/Vorlan5"
snapshot() {
  find "$data_folder" 2>/dev/null | sort
}
# suite_check NAME BUILD_DIR BEFORE TEMP: 0 when the suite left nothing; else says what it left.
suite_check() {
  local name=$1 tree=$(cd "$2" && pwd) before=$3 temp=$4 left=0 pid exe
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$pid" = "$$" ] && continue
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
    if [[ "$exe" == "$tree/"* ]] || tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "VORLAN_TEST_TREE=$tree"; then
      echo "=== $name: suite check: process $pid left running: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c1-200)"
      left=1
    fi
  done
  local path
  while read -r path; do
    [ -n "$path" ] || continue
    echo "=== $name: suite check: left behind: $path"
    left=1
  done < <(comm -13 "$before" <(snapshot))
  # The rows run in the tree's test folders: a file made there meanwhile (a peer's recording
  # written to its working folder, say) is left behind too. The build came before the list.
  while read -r path; do
    [ -n "$path" ] || continue
    echo "=== $name: suite check: left in a row's working folder: $path"
    left=1
  done < <(find "$tree/tests" -type f -newer "$before" 2>/dev/null | sort)
  # The first level with what each entry holds: which row made a folder shows in its files.
  while read -r path; do
    [ -n "$path" ] || continue
    echo "=== $name: suite check: temporary folder left behind: $path ($(find "$path" -mindepth 1 | head -n 8 | sed "s|^$path/||" | tr '\n' ' '))"
    left=1
  done < <(find "$temp" -mindepth 1 -maxdepth 1 2>/dev/null | sort)
  return $left
}

# failure_of LOG TEST: the lines of TEST's output in LOG (ctest --output-on-failure) that say
# what failed, at most 40: the rows' assertions, their failed steps, a sanitizer's report.
failure_of() {
  awk -v t="$2" '
    $0 ~ ("Test +#[0-9]+: " t " ") && $0 ~ /\*\*\*|Failed|Timeout|Exception/ { on = 1; next }
    on && (/^ *[0-9]+\/[0-9]+ Test +#/ || /^ +Start +[0-9]+: /) { on = 0 }
    on && /Failure|FAILED|ERROR|SUMMARY|runtime error|step [0-9]+ failed|failed at step|Expected|Which is|Value of|Actual|timed out|Timeout/ { print; if (++n == 40) exit }
  ' "$1"
}

# long_temp_folder LENGTH: a new temporary folder (mktemp -d) whose path is LENGTH characters
# long, or a little longer where the temporary folder's own path leaves no room.
long_temp_folder() {
  local base=${TMPDIR:-/tmp} stem pad
  pad=$(( $1 - ${#base} - 8 ))  # "/" and "-XXXXXX"
  [ "$pad" -ge 1 ] || pad=1
  stem="vorlan-suite-long-temporary-folder-$(printf '%*s' "$pad" '' | tr ' ' x)"
  mktemp -d "$base/${stem:0:$pad}-XXXXXX"
}

# phase NAME BUILD_DIR CMAKE_ARGS...: configure, build, run ctest when the build has tests.
# With temp_length set, the suite's temporary folder has a path that long.
phase() {
  local name=$1 dir=$2; shift 2
  echo "=== $name: configure and build ($dir)"
  if ! cmake -S . -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"; echo "=== $name: configure FAILED"; failed=1; return
  fi
  if ! cmake --build "$dir" -j "$jobs"; then
    echo "=== $name: build FAILED"; df -h "$dir" | tail -n 1; failed=1; return
  fi
  # A full disk fails a build in ways that look like compiler faults: say what the tree takes.
  echo "=== $name: the tree takes $(du -sh "$dir" | cut -f1), $(df -h --output=avail "$dir" | tail -n 1 | tr -d ' ') left"
  local count
  count=$(cd "$dir" && ctest -N | sed -n 's/^Total Tests: //p')
  if [ "${count:-0}" -eq 0 ]; then
    echo "=== $name: no tests in this build"; return
  fi
  echo "=== $name: running $count test(s)"
  local log="$dir/ctest.log" before="$dir/suite-before.txt" temp results="$dir/test-results"
  snapshot >"$before"
  # Each GoogleTest row writes its report here (GTEST_OUTPUT, set by the row's environment):
  # what it skipped and why. A report of an earlier run must not be read as this one's.
  rm -rf "$results" && mkdir -p "$results"
  if [ "${temp_length:-0}" -gt 0 ]; then temp=$(long_temp_folder "$temp_length"); else temp=$(mktemp -d); fi
  (cd "$dir" && TMPDIR=$temp ctest -j "$jobs" --output-on-failure --timeout 900) 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  if ! suite_check "$name" "$dir" "$before" "$temp"; then
    echo "=== $name: suite check FAILED"; failed=1; failed_names+=("$name: suite check")
  fi
  rm -rf "$temp"
  local line p f
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  f=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$line")
  p=$(( ${count} - ${f:-0} ))
  passed_total=$((passed_total + p)); failed_total=$((failed_total + ${f:-0}))
  # The failures' names again at the very end: a long log is often read from its tail only.
  local t ctest_failed=" "
  while read -r t; do
    [ -n "$t" ] || continue
    ctest_failed+="$t "
    failed_names+=("$name: $t")
    failure_lines+=("=== $name: $t, what it said of its failure:" "$(failure_of "$log" "$t")")
  done < <(sed -n -E 's/^[[:space:]]*[0-9]+ - ([^ ]+) .*/\1/p' "$log")
  [ "$rc" -eq 0 ] || { echo "=== $name: tests FAILED"; failed=1; }
  # ctest counts a skipped GoogleTest row as passed: a row that skipped for something not
  # installed tested nothing against it, so it fails here (counted once, beside ctest's).
  local row test kind reason missing=" "
  while IFS=$'\t' read -r row test kind reason; do
    [ -n "$row" ] || continue
    skip_lines+=("$name: $row $test: $reason")
    [ "$kind" = missing ] || continue
    failed_names+=("$name: $row ($test skipped: $reason)")
    if [[ "$missing" != *" $row "* ]]; then
      missing+="$row "
      if [[ "$ctest_failed" != *" $row "* ]]; then
        passed_total=$((passed_total - 1)); failed_total=$((failed_total + 1))
      fi
    fi
  done < <(python3 scripts/skipped_rows.py "$results")
  if [ "$missing" != " " ]; then
    echo "=== $name: rows skipped for what is not installed (scripts/packages.d; run scripts/setup.sh):$missing"
    failed=1
  fi
}

mkdir -p build
# Every tree keeps line tables only: reports and backtraces still name file and line, the
# trees take much less disk and compile faster.
phase "ThreadSanitizer subset" build/tsan -DVORLAN_SANITIZE=thread -DVORLAN_DEBUG_INFO=-g1
phase "AddressSanitizer/UBSan suite" build/asan -DVORLAN_SANITIZE=address -DVORLAN_DEBUG_INFO=-g1
# The same configuration as scripts/run.sh, so the tests run against the program users get. Its
# temporary folder's path is 72 characters long: a peer's path with a bound that TMPDIR's length
# can pass (a socket's name, a file name a peer cuts) fails a row here.
temp_length=72 phase "optimised suite (RelWithDebInfo)" build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLAN_DEBUG_INFO=-g1

# Read from the tail too: every skip with its reason, what each failed test said of its
# failure, then the names.
for l in "${skip_lines[@]}"; do echo "SKIPPED $l"; done
for l in "${failure_lines[@]}"; do echo "$l"; done
for t in "${failed_names[@]}"; do echo "FAILED $t"; done
echo "all suites: ${passed_total} passed, ${failed_total} failed"
exit $failed

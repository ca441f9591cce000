#!/bin/sh
# Builds the libFuzzer harnesses of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for FUZZ_SECONDS (default 60).
# The harnesses check properties, not only crashes; any finding stops the
# script with exit code 1 and names the input that shows it.
#
#   sh scripts/fuzz.sh                    # or: make fuzz
#   FUZZ_SECONDS=30 sh scripts/fuzz.sh    # or: make fuzz FUZZ_SECONDS=30
set -e
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD:-build/fuzz}

cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
# Every path absolute: each harness works in a directory of its own.
build=$(cd "$build" && pwd)
seeds=$(pwd)/fuzz/corpus
regressions=$(pwd)/fuzz/regressions

# The largest input each harness makes: a few dozen messages, a long
# configuration file, a CONTROL.DAT with a few hundred conferences, a
# packet of a few small members, a journal of a few dozen work files.
max_len() {
  case $1 in
    message_pass) echo 32768 ;;
    configuration) echo 4096 ;;
    control) echo 8192 ;;
    archive) echo 16384 ;;
    headers) echo 131072 ;;
    journal) echo 4096 ;;
  esac
}

# The harnesses make their work directories here (in memory when there is
# /dev/shm); whatever a harness ended without removing goes with it.
work=$(mktemp -d /dev/shm/msgsieve-fuzz.XXXXXX 2>/dev/null || mktemp -d "${TMPDIR:-/tmp}/msgsieve-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"

status=0
for harness in message_pass configuration control archive headers journal; do
  corpus="$build/corpus/$harness"
  artifacts="$build/artifacts"
  mkdir -p "$corpus" "$artifacts"
  log="$build/$harness.log"
  # The inputs faults were once found with join the seeds.
  found=""
  [ -d "$regressions/$harness" ] && found="$regressions/$harness"
  echo "Fuzzing $harness for $seconds s"
  if "$build/${harness}_fuzzer" -max_total_time="$seconds" -max_len="$(max_len $harness)" -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$artifacts/$harness-" \
      "$corpus" "$seeds/$harness" ${found:+"$found"} >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "  $harness: $runs executions, no finding"
  else
    status=1
    echo "  $harness: FINDING (see $log)"
    grep -E 'PROPERTY VIOLATED|ERROR:|SUMMARY:|Test unit written' "$log" | sed 's/^/    /'
  fi
done
exit $status

#!/usr/bin/env bash
# Runs each fuzzer of a fuzz build (cmake --workflow --preset fuzz) for a
# bounded time, starting from its seed corpus and its regression inputs. A
# crash, sanitizer report, leak, hang (-timeout) or memory blow-up fails the
# run; what the fuzzer found is left under <build>/fuzz-runs/<harness>/.
# Usage: run_fuzzers.sh [build dir] [seconds per fuzzer]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/fuzz}
seconds=${2:-60}
status=0
for harness in y4m host_interface record_file overlay_option; do
  bin=$build/tests/fuzz/fuzz_$harness
  out=$build/fuzz-runs/$harness
  rm -rf "$out"
  mkdir -p "$out/corpus" "$out/artifacts"
  inputs=("$out/corpus" "$root/tests/fuzz/corpus/$harness")
  regressions=$root/tests/fuzz/regressions/$harness
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then inputs+=("$regressions"); fi
  # New inputs go to the scratch corpus, never into the tree.
  if "$bin" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$out/artifacts/" "${inputs[@]}" >"$out/log" 2>&1; then
    runs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$out/log" | grep -o '[0-9]*$')
    rate=$(grep -m1 -o 'stat::average_exec_per_sec: *[0-9]*' "$out/log" | grep -o '[0-9]*$')
    slowest=$(grep -m1 -o 'stat::slowest_unit_time_sec: *[0-9]*' "$out/log" | grep -o '[0-9]*$')
    echo "fuzz_$harness: no failure in ${seconds} s (${runs} runs, ${rate} runs/s, slowest input ${slowest} s)"
  else
    echo "fuzz_$harness FAILED; its input is kept in $out/artifacts:" >&2
    ls "$out/artifacts" >&2 || true
    grep -m1 -A40 -E 'ERROR: |runtime error|check failed|Timeout' "$out/log" >&2 || tail -40 "$out/log" >&2
    status=1
  fi
done
exit $status

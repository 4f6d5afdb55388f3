#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build: each for SECONDS on a working copy of its seed
# corpus (the repository's corpus is never written), JOBS targets at a time, and prints one
# line per target with its executions. Findings are left in BUILD/fuzz-work/NAME/ and make
# the run fail.
#   usage: run-fuzz.sh BUILD SECONDS JOBS [TARGET...]
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: run-fuzz.sh BUILD SECONDS JOBS [TARGET...]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
seconds=$2
jobs=$3
shift 3
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for program in "$build"/bin/fuzz_*; do targets+=("$(basename "$program" | sed 's/^fuzz_//')"); done
fi
work=$build/fuzz-work
mkdir -p "$work"

run_one() {
  local name=$1 program=$build/bin/fuzz_$1 folder=$here/$1 out=$work/$1
  mkdir -p "$out/corpus"
  local options=()
  [ -f "$folder/$name.dict" ] && options+=("-dict=$folder/$name.dict")
  [ -f "$folder/options" ] && read -r -a extra < "$folder/options" && options+=("${extra[@]}")
  local status=0
  ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$program" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/" "${options[@]}" "$out/corpus" "$folder/corpus" \
    > "$out/log" 2>&1 || status=$?
  local runs corpus
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/log" | grep -o '[0-9]*$' || echo 0)
  corpus=$(ls "$out/corpus" | wc -l)
  if [ "$status" -eq 0 ]; then
    printf '%-18s %6ss %12s runs %6s inputs  ok\n' "$name" "$seconds" "$runs" "$corpus"
  else
    printf '%-18s %6ss %12s runs %6s inputs  FINDING (exit %s): %s\n' "$name" "$seconds" \
      "${runs:-0}" "$corpus" "$status" "$(ls "$out"/crash-* "$out"/leak-* "$out"/timeout-* "$out"/oom-* 2>/dev/null | head -1)"
    return 1
  fi
}
export -f run_one
export build here work seconds

# Runs may go on side by side (a long one and short ones): each keeps its own summary.
summary=$work/summary-$(date +%Y%m%d-%H%M%S)-$$
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}' | tee "$summary"
! grep -q FINDING "$summary"

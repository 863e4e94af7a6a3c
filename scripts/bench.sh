#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks (Release, build/bench) and
# runs every one of them, each benchmark repeated (VD_BENCH_REPETITIONS,
# default 3); the full results go to build/bench/results/<program>.json and a
# short table of the medians is printed. Extra arguments go to every
# benchmark program (e.g. --benchmark_filter=Stream).
#
# The figures that count are ratios taken within one run (the machine may be
# shared); the table prints each benchmark's own counters, see the comment at
# the top of each bench/*/*_bench.cpp.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=${VD_BENCH_BUILD:-build/bench}
repetitions=${VD_BENCH_REPETITIONS:-3}
jobs=${VD_JOBS:-$(nproc)}
programs=(stream_bench builder_bench backend_bench exports_bench)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVD_BUILD_TESTS=OFF -DVD_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target "${programs[@]}"

results="$build/results"
mkdir -p "$results"
for program in "${programs[@]}"; do
  binary=$(find "$build/bench" -type f -name "$program" -perm -u+x | head -n 1)
  echo "== $program" >&2
  "$binary" --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=false \
    --benchmark_out="$results/$program.json" --benchmark_out_format=json "$@" >/dev/null
done

# The medians, one line per benchmark: its time and its counters.
for program in "${programs[@]}"; do
  echo
  echo "$program (median of $repetitions runs)"
  awk '
    function flush() {
      if (name != "" && (median || msg != "")) {
        sub(/\/iterations:[0-9]+/, "", name); sub(/\/(real|manual)_time/, "", name); sub(/_median$/, "", name)
        line = sprintf("  %-34s %10.4g %-2s", name, time, unit)
        for (i = 1; i <= n; ++i) line = line sprintf("  %s=%.4g", keys[i], vals[i])
        print line msg
      }
      name = ""; median = 0; n = 0; msg = ""
    }
    /^    \{/ { flush(); next }
    /"name":/ { name = $0; sub(/.*"name": "/, "", name); sub(/",?$/, "", name); next }
    /"aggregate_name": "median"/ { median = 1; next }
    /"real_time":/ { time = $2; sub(/,$/, "", time); next }
    /"time_unit":/ { unit = $2; gsub(/[",]/, "", unit); next }
    /"error_message":/ { msg = $0; sub(/.*"error_message": "/, "  error: ", msg); sub(/",?$/, "", msg); next }
    /^      "[a-z_0-9]+": -?[0-9.e+-]+,?$/ {
      key = $1; gsub(/[":]/, "", key)
      if (key ~ /^(family_index|per_family_instance_index|repetitions|repetition_index|threads|iterations|real_time|cpu_time|items_per_second|bytes_per_second)$/) next
      val = $2; sub(/,$/, "", val); keys[++n] = key; vals[n] = val; next
    }
    END { flush() }
  ' "$results/$program.json"
done

#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks (Release, build/bench) and
# runs every one of them, each benchmark repeated (VD_BENCH_REPETITIONS,
# default 3); the full results go to build/bench/results/<program>.json and a
# short table of the medians is printed, then the producer's targets with
# the figures that measure them (a missed target is shown, it fails
# nothing). Extra arguments go to every benchmark program (e.g.
# --benchmark_filter=Stream). VD_JOBS: build jobs.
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

# The medians of a results file, one line per benchmark:
# name<TAB>time<TAB>unit<TAB>error<TAB>key=value ...
medians() {
  awk '
    function flush() {
      if (name != "" && (median || msg != "")) {
        sub(/\/iterations:[0-9]+/, "", name); sub(/\/(real|manual)_time/, "", name); sub(/_median$/, "", name)
        line = name "\t" time "\t" unit "\t" msg "\t"
        for (i = 1; i <= n; ++i) line = line (i > 1 ? " " : "") keys[i] "=" vals[i]
        print line
      }
      name = ""; median = 0; n = 0; msg = ""
    }
    /^    \{/ { flush(); next }
    /"name":/ { name = $0; sub(/.*"name": "/, "", name); sub(/",?$/, "", name); next }
    /"aggregate_name": "median"/ { median = 1; next }
    /"real_time":/ { time = $2; sub(/,$/, "", time); next }
    /"time_unit":/ { unit = $2; gsub(/[",]/, "", unit); next }
    /"error_message":/ { msg = $0; sub(/.*"error_message": "/, "", msg); sub(/",?$/, "", msg); next }
    /^      "[a-z_0-9]+": -?[0-9.e+-]+,?$/ {
      key = $1; gsub(/[":]/, "", key)
      if (key ~ /^(family_index|per_family_instance_index|repetitions|repetition_index|threads|iterations|real_time|cpu_time|items_per_second|bytes_per_second)$/) next
      val = $2; sub(/,$/, "", val); keys[++n] = key; vals[n] = val; next
    }
    END { flush() }
  ' "$1"
}

for program in "${programs[@]}"; do
  echo
  echo "$program (median of $repetitions runs)"
  medians "$results/$program.json" | awk -F'\t' '{
    line = sprintf("  %-34s %10.4g %-2s", $1, $2, $3)
    n = split($5, kv, " ")
    for (i = 1; i <= n; ++i) { split(kv[i], p, "="); line = line sprintf("  %s=%.4g", p[1], p[2]) }
    print line ($4 != "" ? "  error: " $4 : "")
  }'
done

# The producer's targets, each a ratio or a count from one run (medians).
echo
echo "targets (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
for program in "${programs[@]}"; do medians "$results/$program.json"; done | awk -F'\t' '
  {
    t[$1] = $2; u[$1] = $3
    n = split($5, kv, " ")
    for (i = 1; i <= n; ++i) { split(kv[i], p, "="); c[$1 "|" p[1]] = p[2] }
  }
  function v(name, key) { return (name "|" key) in c ? sprintf("%.3g", c[name "|" key]) : "-" }
  function futex(text) { return text ~ /[0-9]/ ? "; futex wakes " text : "" }
  # The 100 000-buffer figure over the 1 000-buffer one, with both in ns.
  function per_buffer(name, key,   few, many) {
    few = c[name "/1000|" key]; many = c[name "/100000|" key]
    return few > 0 && many > 0 ? sprintf("%.3g (%.3g / %.3g)", many / few, many, few) : "-"
  }
  function ms(name) { return !(name in t) ? "-" : sprintf("%.3g ms", t[name] / (u[name] == "us" ? 1000 : u[name] == "ns" ? 1e6 : 1)) }
  END {
    f = "  %-56s %s\n"
    # End to end: frames delivered to EventGetData per second, against a
    # memcpy of the frame into the stream buffers in the order of the run;
    # below it the frame callback alone, against a memcpy right after it.
    # Buffers requeued at once are refilled while hot in the cache (same
    # buffer: the share of frames in the buffer of the frame before);
    # buffers kept back are filled in turn (refill after: frames between two
    # fills of one buffer), as are the memcpy blocks.
    printf f, "frames >= 2 MB vs memcpy bandwidth, end to end (>= 0.9)",
      "requeued at once (same buffer); kept back, in turn (refill after)"
    for (i = 0; i < 2; ++i) {
      fmt = i ? "4096x3000" : "1920x1080"
      printf f, "  " fmt, v("BM_Stream/" fmt "/1", "vs_memcpy_bw") " (" v("BM_Stream/" fmt "/1", "same_buffer") "); " \
        v("BM_StreamInTurn/" fmt, "vs_memcpy_bw") " (" v("BM_StreamInTurn/" fmt, "refill_after") ")"
    }
    printf f, "  the frame callback alone vs a memcpy beside it",
      "requeued at once (same buffer), memcpy into one block; in turn, memcpy into 4 in turn"
    for (i = 0; i < 2; ++i) {
      fmt = i ? "4096x3000" : "1920x1080"
      printf f, "    " fmt, v("BM_StreamBeside/" fmt, "vs_memcpy_bw") " (" v("BM_StreamBeside/" fmt, "same_buffer") "); " \
        v("BM_StreamBesideInTurn/" fmt, "vs_memcpy_bw") " (" v("BM_StreamBesideInTurn/" fmt, "refill_after") ")"
    }
    printf f, "  bound: memcpy + one wake-up per consumer sleep", "1920x1080 " v("BM_StreamBeside/1920x1080", "bound_bw") \
      "; 4096x3000 " v("BM_StreamBeside/4096x3000", "bound_bw")
    printf f, "  one wake-up of a sleeping consumer, us",
      v("BM_StreamBeside/1920x1080", "wake_us") " (1920x1080 memcpy " v("BM_StreamBeside/1920x1080", "memcpy_us") " us)"
    printf f, "640x480 own work beyond the copy, us (<= 2)", v("BM_ConsumerBehind/640x480", "own_us")
    # Wake-ups: voluntary context switches of the consumer thread per frame
    # (each sleep in EventGetData is ended by one wake-up); futex wake calls
    # of the frame threads too where tracefs lets them be counted.
    printf f, "640x480 wake-ups per frame, consumer asleep (<= 1)",
      "consumer sleeps " v("BM_Stream/640x480/1", "consumer_sleeps") " (free), " v("BM_Paced60/640x480", "consumer_sleeps") \
      " (60 fps)" futex(v("BM_Stream/640x480/1", "frame_wakes") ", " v("BM_Paced60/640x480", "frame_wakes"))
    printf f, "640x480 wake-ups per frame, consumer behind (0)",
      "consumer sleeps " v("BM_ConsumerBehind/640x480", "consumer_sleeps") \
      futex(v("BM_ConsumerBehind/640x480", "frame_wakes") " (consumer futex " v("BM_ConsumerBehind/640x480", "consumer_futex") ")")
    printf f, "GCReadPort of a module register vs yardstick (<= 8)",
      v("BM_GCReadPort_ModuleRegister", "x_yardstick") " (bound value), " \
      v("BM_GCReadPort_ModuleGetterRegister", "x_yardstick") " (getter: announced buffers of a stream)"
    b5 = c["BM_DSGetBufferInfo/5|best_ns"]; b1000 = c["BM_DSGetBufferInfo/1000|best_ns"]
    printf f, "DSGetBufferInfo 1000 vs 5 buffers (1)", (b5 > 0 ? sprintf("%.3g", b1000 / b5) : "-")
    # Announce and revoke: the cost per buffer with 100 000 buffers on the
    # stream against the same with 1 000 (ns per buffer in brackets).
    printf f, "announce and revoke per buffer, 100 000 vs 1 000 (<= 2)", \
      "announce " per_buffer("BM_AnnounceRevokeOldestFirst", "announce_ns") \
      "; revoke oldest first " per_buffer("BM_AnnounceRevokeOldestFirst", "revoke_ns") \
      ", newest first " per_buffer("BM_AnnounceRevokeNewestFirst", "revoke_ns")
    printf f, "description of 300 properties (< 20 ms)", ms("BM_RemoteDescription/300")
  }'

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the benchmarks in release mode and runs them: prints one table and writes it to
# bench/results.md, with the figures in bench/results.json.
#   BUILD_BENCH  build directory (default build-bench)
#   JOBS         parallel build jobs (default: nproc)
#   CMAKE_ARGS   extra configure arguments
# Arguments are passed to kalvor_bench (for a quick look: --pace-seconds 2 --pace-turns 2
# --long-steps 5000 --log-entries 10000 --naive-seconds 5; many signs alone, small:
# --only lines --line-signs 1,3 --line-bus 2 --line-rounds 1 --line-window-signs 3
# --line-seconds 2).
# When Xvfb is installed (xvfb-run), the benchmarks run with a display of their own, and the
# operator window's pace rows run on it as well as offscreen.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_BENCH:-build-bench}
jobs=${JOBS:-$(nproc)}
start=$(date +%s)

# shellcheck disable=SC2086 # CMAKE_ARGS holds several arguments
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$jobs" --target kalvor_bench kalvor-display-sim kalvor-cli bench_log
built=$(date +%s)

if command -v xvfb-run >/dev/null 2>&1; then
    KALVOR_BENCH_DISPLAY=Xvfb xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
        "$build/bench/kalvor_bench" --out bench "$@"
else
    echo "bench: xvfb-run not found; the window runs offscreen only" >&2
    "$build/bench/kalvor_bench" --out bench "$@"
fi

end=$(date +%s)
echo "bench: $((end - start)) s in all (build $((built - start)) s, benchmarks $((end - built)) s)" >&2

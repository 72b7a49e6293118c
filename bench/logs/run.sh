#!/bin/sh
# Runs the logs benchmarks: the merge and line model in C++, then the logs tab following a fast
# journal under Xvfb with the machine's OpenGL (llvmpipe without a GPU).
# usage: bench/logs/run.sh [BUILD_DIR] [bench_logs_live options: --seconds N --rate N --batch-ms N]
set -e
build=${1:-build}
[ $# -gt 0 ] && shift
"$build/bin/bench_logs" --benchmark_min_time=1
exec xvfb-run -a -s "-screen 0 1600x1200x24" "$build/bin/bench_logs_live" "$@"

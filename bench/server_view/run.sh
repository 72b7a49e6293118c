#!/bin/sh
# Runs the server view benchmark under Xvfb with the machine's OpenGL (llvmpipe without a GPU).
# usage: bench/server_view/run.sh [BUILD_DIR] [--rounds N]
set -e
build=${1:-build}
[ $# -gt 0 ] && shift
exec xvfb-run -a -s "-screen 0 1600x1200x24" "$build/bin/bench_server_view" "$@"

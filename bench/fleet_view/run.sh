#!/usr/bin/env bash
# Frame times of the fleet view with 1,000 simulated servers (COUNT), drawn under Xvfb unless a
# display is already there. Pinned, as the figures are taken:
# `SIM_CPUS=12,13 taskset -c 4,5 bench/fleet_view/run.sh` (the simulator off the console's cores).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${BUILD:-$top/build}
cmake --build "$build" --target bench_fleet_view pulseharbor-fleet-sim >/dev/null
run=("$build/bin/bench_fleet_view" --count "${COUNT:-1000}" --seconds "${SECONDS_PER_PHASE:-10}")
[ -n "${SIM_CPUS:-}" ] && run+=(--sim-cpus "$SIM_CPUS")
if [ -n "${DISPLAY:-}" ]; then
  "${run[@]}"
else
  xvfb-run -a -s "-screen 0 3200x2000x24" "${run[@]}"
fi

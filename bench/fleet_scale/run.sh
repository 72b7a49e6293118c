#!/usr/bin/env bash
# Runs the fleet scale benchmark at 100, 1,000 and 5,000 simulated servers with 1-second samples,
# then once more per size in FILL_COUNTS with 100 ms samples until every cap is full, for the
# memory figure over the wire. Filling 5,000 servers that way needs 50,000 frames a second, more than
# two shared cores carry, so that size is measured in-process instead (last step).
#
# Pinned, as the figures are taken: `SIM_CPUS=12,13 taskset -c 10,11 bench/fleet_scale/run.sh` (the
# console on two cores, the simulator on two others, so its bursts do not take the console's time).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${BUILD:-$top/build}
seconds=${SECONDS_PER_RUN:-30}
sim_cpus=()
[ -n "${SIM_CPUS:-}" ] && sim_cpus=(--sim-cpus "$SIM_CPUS")
cmake --build "$build" --target bench_fleet_scale bench_fill_caps pulseharbor-fleet-sim >/dev/null
for n in ${COUNTS:-100 1000 5000}; do
  echo "== $n servers, 1 s samples; $(uptime)"
  "$build/bin/bench_fleet_scale" --count "$n" --seconds "$seconds" --interval-ms 1000 ${sim_cpus[@]+"${sim_cpus[@]}"}
done
for n in ${FILL_COUNTS:-100 1000}; do
  echo "== $n servers, caps filled with 100 ms samples; $(uptime)"
  "$build/bin/bench_fleet_scale" --count "$n" --seconds 10 --interval-ms 100 --fill-caps ${sim_cpus[@]+"${sim_cpus[@]}"}
done
# Every cap full at 5,000 servers, filled in-process from the simulator's model through the
# decoder and the update rule (no sockets), so the figure does not depend on how fast two cores
# can send.
for n in ${DIRECT_FILL_COUNTS:-1000 5000}; do
  echo "== $n servers, caps filled in-process; $(uptime)"
  "$build/bin/bench_fill_caps" --count "$n"
done

#!/usr/bin/env bash
# Runs the fleet scale benchmark at 100, 1,000 and 5,000 simulated servers with 1-second samples,
# then once more per size in FILL_COUNTS with 100 ms samples until every cap is full, for the
# memory figure. Filling 5,000 servers needs 50,000 frames a second, more than two shared cores
# carry, so that size is left out of FILL_COUNTS unless asked for.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${BUILD:-$top/build}
seconds=${SECONDS_PER_RUN:-30}
cmake --build "$build" --target bench_fleet_scale pulseharbor-fleet-sim >/dev/null
for n in ${COUNTS:-100 1000 5000}; do
  echo "== $n servers, 1 s samples; $(uptime)"
  "$build/bin/bench_fleet_scale" --count "$n" --seconds "$seconds" --interval-ms 1000
done
for n in ${FILL_COUNTS:-100 1000}; do
  echo "== $n servers, caps filled with 100 ms samples; $(uptime)"
  "$build/bin/bench_fleet_scale" --count "$n" --seconds 10 --interval-ms 100 --fill-caps
done

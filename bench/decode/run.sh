#!/usr/bin/env bash
# Runs the C++ decoder benchmark and the JSON.parse + zod reference on the same corpora, alternating
# the two so machine noise hits both alike, and prints every run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${BUILD:-$top/build}
rounds=${ROUNDS:-3}
export PH_BENCH_DATA=${PH_BENCH_DATA:-/tmp/ph-bench-data}
mkdir -p "$PH_BENCH_DATA"
ref_src="$top/../shared/bench/js-baseline"
ref=${REF_DIR:-/tmp/ph-js-baseline}
[ -f "$PH_BENCH_DATA/mixed.jsonl" ] || (cd "$ref_src" && node gen.mjs >/dev/null)
if [ ! -d "$ref/node_modules" ]; then
  rm -rf "$ref" && cp -r "$ref_src" "$ref" && (cd "$ref" && npm ci --silent >/dev/null)
fi
cmake --build "$build" --target bench_decode >/dev/null
for i in $(seq "$rounds"); do
  echo "== round $i: C++ (simdjson On-Demand + schema)"
  "$build/bin/bench_decode" "$PH_BENCH_DATA"
  echo "== round $i: JSON.parse + zod"
  (cd "$ref" && node validate.mjs) | grep -E 'jsonl:|JSON.parse \+ zod' || true
done

#!/usr/bin/env bash
# Seeds the fuzzer's corpus with real messages: the benchmark corpora (one file per line) and the
# messages the simulated agent sends, when those are at hand.
set -euo pipefail
out=${1:?corpus folder}
mkdir -p "$out"
data=${PH_BENCH_DATA:-}
if [ -n "$data" ] && [ -f "$data/mixed.jsonl" ]; then
  head -400 "$data/mixed.jsonl" | split -l 1 - "$out/mixed-"
fi

#!/usr/bin/env bash
# Runs the C++ decoder benchmark, simdjson's parse floor (../shared/bench/floor, built here) and the
# JSON.parse + zod reference on the same corpora, alternating them round by round so machine noise
# hits all three alike, prints every run, and ends with the two ratios the decoder is judged by:
# against the reference (target ≥ 10×) and against the floor's dom+walk (target ≥ 90 %), each the
# ratio of the medians over the rounds.
#   ROUNDS=3 bench/decode/run.sh      BUILD=dir to use another build folder
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${BUILD:-$top/build}
rounds=${ROUNDS:-3}
export PH_BENCH_DATA=${PH_BENCH_DATA:-/tmp/ph-bench-data}
mkdir -p "$PH_BENCH_DATA"
# ../shared sits beside the main checkout; a linked worktree finds it through the common git dir.
main_top=$(cd "$(git -C "$top" rev-parse --path-format=absolute --git-common-dir)/.." && pwd)
shared=${PH_SHARED_BENCH:-$(cd "$main_top/.." && pwd)/shared/bench}
ref_src="$shared/js-baseline"
floor_src="$shared/floor/floor.cpp"
ref=${REF_DIR:-/tmp/ph-js-baseline}
[ -f "$PH_BENCH_DATA/mixed.jsonl" ] || (cd "$ref_src" && node gen.mjs >/dev/null)
if [ ! -d "$ref/node_modules" ]; then
  rm -rf "$ref" && cp -r "$ref_src" "$ref" && (cd "$ref" && npm ci --silent >/dev/null)
fi
cmake --build "$build" --target bench_decode >/dev/null
floor="$build/bin/bench_decode_floor"
if [ ! -x "$floor" ] || [ "$floor_src" -nt "$floor" ]; then
  g++ -O2 -std=c++20 "$floor_src" -lsimdjson -o "$floor"
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for i in $(seq "$rounds"); do
  echo "== round $i: C++ (simdjson On-Demand + schema)"
  "$build/bin/bench_decode" "$PH_BENCH_DATA" | tee -a "$log"
  echo "== round $i: simdjson floor"
  for c in sample processes mixed; do "$floor" "$PH_BENCH_DATA/$c.jsonl" 5; done | tee -a "$log"
  echo "== round $i: JSON.parse + zod"
  (cd "$ref" && node validate.mjs) | grep -E 'jsonl:|JSON.parse \+ zod' | tee -a "$log" || true
done
python3 - "$log" <<'EOF'
import re, statistics, sys
ours, floor, ref = {}, {}, {}
corpus = None
for line in open(sys.argv[1]):
    m = re.match(r'(\w+)\.jsonl\s+([\d.]+) msg/s', line)
    if m: ours.setdefault(m[1], []).append(float(m[2])); continue
    m = re.search(r'/(\w+)\.jsonl: .*dom\+walk ([\d.]+) msg/s', line)
    if m: floor.setdefault(m[1], []).append(float(m[2])); continue
    m = re.match(r'(\w+)\.jsonl: [\d,]+ messages', line)
    if m: corpus = m[1]; continue
    m = re.search(r'JSON\.parse \+ zod\s+([\d,]+) msg/s', line)
    if m and corpus: ref.setdefault(corpus, []).append(float(m[1].replace(',', '')))
print('\n== ratios (medians over rounds)')
print(f"{'corpus':<12}{'C++ msg/s':>12}{'floor msg/s':>13}{'ref msg/s':>11}{'vs ref':>9}{'vs floor':>10}")
ok = True
for c in ('sample', 'processes', 'mixed'):
    o, f, r = (statistics.median(d.get(c, [0])) for d in (ours, floor, ref))
    vr, vf = (o / r if r else 0), (o / f if f else 0)
    ok = ok and vr >= 10 and vf >= 0.9
    print(f"{c:<12}{o:>12,.0f}{f:>13,.0f}{r:>11,.0f}{vr:>8.1f}×{100 * vf:>9.0f}%")
print('targets (≥ 10× reference, ≥ 90 % of floor):', 'met' if ok else 'NOT met')
EOF

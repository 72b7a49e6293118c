#!/usr/bin/env bash
# Runs the C++ decoder benchmark, simdjson's parse floor (../shared/bench/floor, built here from its
# floor.cpp as it is) and the JSON.parse + zod reference on the same corpora, prints every run, and
# ends with the two ratios the decoder is judged by.
#
# vs floor (target ≥ 90 % of the floor's dom+walk): in each round, for each corpus, PAIRS pairs of
# runs, a pair being our decoder and the floor on that one corpus straight after each other (which
# of the two goes first alternates pair by pair), so both see the same state of this noisy machine.
# Each pair gives one ratio, ours / floor; the table shows the median of those ratios and their
# lowest and highest. The msg/s columns are medians over all runs, for information.
# vs ref (target ≥ 10×): the reference runs once a round over all corpora and cannot be paired;
# that figure is the ratio of the medians over the rounds.
#   ROUNDS=3 bench/decode/run.sh    PAIRS=n pairs per corpus and round (3)    BUILD=dir another build
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${BUILD:-$top/build}
rounds=${ROUNDS:-3}
pairs=${PAIRS:-3}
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
wrong=0
ours() {
  local out
  out=$("$build/bin/bench_decode" "$PH_BENCH_DATA" "$1") || wrong=1
  printf '%s\n' "$out" | tee -a "$log"
}
floor() { "$floor" "$PH_BENCH_DATA/$1.jsonl" 5; }
for i in $(seq "$rounds"); do
  for c in sample processes mixed; do
    for p in $(seq "$pairs"); do
      echo "== round $i, $c, pair $p: C++ (simdjson On-Demand + schema) and simdjson floor"
      if (((i + p) % 2)); then
        ours "$c"
        floor "$c" | tee -a "$log"
      else
        floor "$c" | tee -a "$log"
        ours "$c"
      fi
    done
  done
  echo "== round $i: JSON.parse + zod"
  (cd "$ref" && node validate.mjs) | grep -E 'jsonl:|JSON.parse \+ zod' | tee -a "$log" || true
done
python3 - "$log" "$wrong" <<'EOF'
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
print('\n== ratios (vs floor: median of the per-pair ratios; vs ref: ratio of the medians)')
print(f"{'corpus':<12}{'C++ msg/s':>12}{'floor msg/s':>13}{'ref msg/s':>11}{'vs ref':>9}"
      f"{'vs floor':>10}{'pairs':>7}{'lowest–highest':>16}")
ok = sys.argv[2] == '0'
for c in ('sample', 'processes', 'mixed'):
    o, f, r = (statistics.median(d.get(c, [0])) for d in (ours, floor, ref))
    # Each pair wrote one run of each, so the k-th runs of ours and of the floor are pair k.
    pr = [a / b for a, b in zip(ours.get(c, []), floor.get(c, [])) if b]
    vf = statistics.median(pr) if pr else 0
    vr = o / r if r else 0
    ok = ok and vr >= 10 and vf >= 0.9
    span = f"{100 * min(pr):.0f}–{100 * max(pr):.0f} %" if pr else '-'
    print(f"{c:<12}{o:>12,.0f}{f:>13,.0f}{r:>11,.0f}{vr:>8.1f}×{100 * vf:>9.0f}%{len(pr):>7}{span:>16}")
if sys.argv[2] != '0':
    print('the decoder rejected other lines than expected in some run (WRONG above)')
print('targets (≥ 10× reference, ≥ 90 % of floor):', 'met' if ok else 'NOT met')
EOF

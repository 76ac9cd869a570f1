#!/usr/bin/env bash
# Wall time of one batch converted four ways: orvo-convert --profile one file after another,
# the program's batch with two simultaneous conversions (orvo_batch_bench), orvo-convert
# --jobs 2, and GNU parallel -j 2 over a manifest. Figures, not a test.
#
#   bench/batch_wall.sh [COUNT] [SECONDS] [CODE]     (defaults: 24 clips of 10 s 1280x720, 103)
set -euo pipefail

BUILD=${BUILD:-build}
COUNT=${1:-24}
LENGTH=${2:-10}
CODE=${3:-103}

CONVERT=$(realpath "$BUILD/src/orvo-convert")
BATCH_BENCH=$(realpath "$BUILD/bench/orvo_batch_bench")
WORK=$(mktemp -d /tmp/orvo-batch-wall-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home ORVO_CONFIG_DIR=$WORK/config
mkdir -p "$HOME" "$ORVO_CONFIG_DIR" "$WORK/clips"

"$CONVERT" -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=$LENGTH" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$LENGTH" \
  -c:v libx264 -preset veryfast -crf 20 -c:a aac -y "$WORK/clips/clip-00.mp4" 2>/dev/null
for i in $(seq 1 $((COUNT - 1))); do
  cp "$WORK/clips/clip-00.mp4" "$WORK/clips/clip-$(printf %02d "$i").mp4"
done
CLIPS=("$WORK"/clips/*.mp4)

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
fresh() { rm -rf "$WORK/out"; mkdir -p "$WORK/out"; }
check() {
  local made
  made=$(find "$WORK/out" -name '*.mp4' -size +0 | wc -l)
  [ "$made" -eq "$COUNT" ] || echo "  (only $made of $COUNT outputs)"
}

printf "%d clips of %d s 1280x720 25 fps with sound through profile %d on %d cores\n" \
  "$COUNT" "$LENGTH" "$CODE" "$(nproc)"

fresh; start=$(now)
"$CONVERT" --profile "$CODE" --outdir "$WORK/out" -nostats "${CLIPS[@]}" >/dev/null 2>&1
printf "%-44s %8s s\n" "orvo-convert --profile, one after another" "$(elapsed "$start")"; check

fresh; start=$(now)
"$CONVERT" --profile "$CODE" --outdir "$WORK/out" --jobs 2 -nostats "${CLIPS[@]}" >/dev/null 2>&1
printf "%-44s %8s s\n" "orvo-convert --profile --jobs 2" "$(elapsed "$start")"; check

if command -v parallel >/dev/null; then
  fresh; start=$(now)
  for clip in "${CLIPS[@]}"; do
    name=$(basename "$clip" .mp4)
    printf '{"input": "%s", "output": "%s", "profile": %d}\n' "$clip" "$WORK/out/$name.mp4" "$CODE"
  done > "$WORK/batch.jsonl"
  parallel -j 2 "$CONVERT" --manifest "$WORK/batch.jsonl" --task-index {} -nostats \
    ::: $(seq 0 $((COUNT - 1))) >/dev/null 2>&1
  printf "%-44s %8s s\n" "GNU parallel -j 2 over a manifest" "$(elapsed "$start")"; check
else
  echo "(GNU parallel not installed)"
fi

if [ -x "$BATCH_BENCH" ]; then
  fresh; start=$(now)
  ORVO_BENCH_CLIP=${CLIPS[0]} ORVO_BENCH_PROFILE=$CODE ORVO_BENCH_SIMULTANEOUS=1 \
    "$BATCH_BENCH" "$COUNT" >/dev/null 2>&1
  printf "%-44s %8s s\n" "the program's batch, 1 at a time" "$(elapsed "$start")"
  start=$(now)
  ORVO_BENCH_CLIP=${CLIPS[0]} ORVO_BENCH_PROFILE=$CODE ORVO_BENCH_SIMULTANEOUS=2 \
    "$BATCH_BENCH" "$COUNT" >/dev/null 2>&1
  printf "%-44s %8s s\n" "the program's batch, 2 simultaneous" "$(elapsed "$start")"
fi

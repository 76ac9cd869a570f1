#!/usr/bin/env bash
# Peak memory and wall time of orvo-convert's profile mode on many tiny files at once
# (orvo-convert --profile 103 --outdir D FILE...), one file at a time and with --jobs 2. Each file
# is converted by a process of its own; the run's parent keeps the list. Figures, not a test:
#   max RSS    GNU time's "Maximum resident set size": the largest single process of the run
#   sum RSS    the largest sum of the resident sizes of all the run's processes, sampled every
#              50 ms (the parent and its running children together)
#
#   bench/profile_batch_bench.sh [COUNTS...]  (default: 10 100 1000; files of 1 s at 160x120;
#                                            BATCH_JOBS="1 2" the --jobs values to run)
set -euo pipefail

BUILD=${BUILD:-build}
COUNTS=("$@")
[ ${#COUNTS[@]} -eq 0 ] && COUNTS=(10 100 1000)
CONVERT=$(realpath "$BUILD/src/orvo-convert")
TIME=/usr/bin/time
[ -x "$TIME" ] || { echo "GNU time is missing (apt install time)"; exit 1; }
WORK=$(mktemp -d /tmp/orvo-batch-bench-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home ORVO_CONFIG_DIR=$WORK/config
mkdir -p "$HOME" "$ORVO_CONFIG_DIR" "$WORK/in"

"$CONVERT" -nostats -loglevel error -f lavfi -i "testsrc=size=160x120:rate=25:duration=1" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=1" -c:v mpeg4 -c:a mp2 \
  "$WORK/clip.avi"

# The largest summed RSS (kB) of the process group `group` until it is gone.
sample_group() {
  local group=$1 peak=0 sum
  while kill -0 -- "-$group" 2>/dev/null; do
    sum=$(ps -o rss= -g "$group" 2>/dev/null | awk '{ s += $1 } END { print s + 0 }')
    [ "$sum" -gt "$peak" ] && peak=$sum
    sleep 0.05
  done
  echo "$peak"
}

printf '%-6s %-6s %10s %12s %12s %10s\n' files jobs "wall s" "max RSS MB" "sum RSS MB" done
for count in "${COUNTS[@]}"; do
  files=()
  for k in $(seq 1 "$count"); do
    [ -e "$WORK/in/c$k.avi" ] || cp "$WORK/clip.avi" "$WORK/in/c$k.avi"
    files+=("$WORK/in/c$k.avi")
  done
  for jobs in ${BATCH_JOBS:-1 2}; do
    out=$WORK/out-$count-$jobs
    rm -rf "$out"
    start=$(date +%s.%N)
    setsid "$TIME" -v -o "$WORK/time.txt" "$CONVERT" --profile 103 --jobs "$jobs" -nostats \
      --outdir "$out" "${files[@]}" >/dev/null 2>"$WORK/err.txt" &
    runner=$!
    sleep 0.01
    peak=$(sample_group "$runner")
    wait "$runner" || { echo "the run of $count files failed:"; tail -n 5 "$WORK/err.txt"; exit 1; }
    end=$(date +%s.%N)
    maxrss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$WORK/time.txt")
    made=$(find "$out" -maxdepth 1 -name '*.mp4' | wc -l)
    awk -v n="$count" -v j="$jobs" -v s="$start" -v e="$end" -v m="$maxrss" -v p="$peak" \
      -v d="$made" 'BEGIN { printf "%-6d %-6d %10.1f %12.1f %12.1f %10d\n", n, j, e - s,
                            m / 1024, p / 1024, d }'
    rm -rf "$out"
  done
done

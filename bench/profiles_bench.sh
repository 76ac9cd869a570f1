#!/usr/bin/env bash
# Wall time and file size of each modern video profile (orvo-convert --profile, the program's Start)
# beside the ffmpeg command line with the same settings, on a generated 1080p clip with sound.
# Figures, not a test. The ffmpeg command line is a reference only: without it the script prints
# our figures alone.
#
#   bench/profiles_bench.sh [SECONDS] [PAIRS] [CODES...]     (defaults: 60 1 300..306)
set -euo pipefail

BUILD=${BUILD:-build}
SECONDS_LONG=${1:-60}
PAIRS=${2:-1}
shift $(( $# > 2 ? 2 : $# )) || true
CODES=("$@")
[ ${#CODES[@]} -eq 0 ] && CODES=(300 301 302 303 304 305 306)

CONVERT=$(realpath "$BUILD/src/orvo-convert")
WORK=$(mktemp -d /tmp/orvo-profiles-bench-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home ORVO_CONFIG_DIR=$WORK/config
mkdir -p "$HOME" "$ORVO_CONFIG_DIR"
FFMPEG=$(command -v ffmpeg || true)

CLIP=$WORK/clip-1080p.mkv
"$CONVERT" -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=$SECONDS_LONG" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$SECONDS_LONG" \
  -c:v libx264 -preset ultrafast -qp 12 -c:a flac -ac 2 -y "$CLIP" 2>/dev/null

# The ffmpeg command line for each profile's default choices.
reference() {
  local code=$1 out=$2
  local aac=(-c:a aac -b:a 160k -ar 48000 -ac 2) opus=(-c:a libopus -b:a 128k -ar 48000 -ac 2)
  case $code in
    300) "$FFMPEG" -v error -y -i "$CLIP" -c:v libx264 -crf 23 -preset medium -pix_fmt yuv420p \
           "${aac[@]}" -movflags +faststart "$out.mp4" ;;
    301) "$FFMPEG" -v error -y -i "$CLIP" -c:v libx265 -crf 28 -preset medium -pix_fmt yuv420p \
           -tag:v hvc1 "${aac[@]}" -movflags +faststart "$out.mp4" ;;
    302) "$FFMPEG" -v error -y -i "$CLIP" -c:v libvpx-vp9 -crf 31 -b:v 0 -deadline good \
           -cpu-used 4 -row-mt 1 -pix_fmt yuv420p "${opus[@]}" "$out.webm" ;;
    303) "$FFMPEG" -v error -y -i "$CLIP" -c:v libsvtav1 -crf 35 -preset 8 -pix_fmt yuv420p \
           "${opus[@]}" "$out.mkv" ;;
    304) "$FFMPEG" -v error -y -i "$CLIP" -an -vf "scale=480:270,fps=12,split[f][s];[s]palettegen=stats_mode=diff[p];[f][p]paletteuse=dither=sierra2_4a" \
           "$out.gif" ;;
    305) "$FFMPEG" -v error -y -i "$CLIP" -c:v ffv1 -level 3 -g 1 -slicecrc 1 -c:a flac "$out.mkv" ;;
    306) "$FFMPEG" -v error -y -i "$CLIP" -c:v prores_ks -c:a pcm_s16le -ar 48000 -ac 2 "$out.mov" ;;
  esac
}

now() { date +%s.%N; }
# Arithmetic on decimals without bc: calc "EXPRESSION" prints it with two decimals.
calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }
size_of() { stat -c %s "$(ls "$1"* | head -1)"; }

printf "%ss 1920x1080 25 fps clip with stereo sound; %s pair(s) per profile, run alternately\n" \
  "$SECONDS_LONG" "$PAIRS"
[ -z "$FFMPEG" ] && echo "(no ffmpeg command line installed: our figures only)"
printf "%-5s %-40s %9s %9s %6s %12s %12s\n" code profile "ours s" "ffmpeg s" ratio "ours bytes" "ffmpeg bytes"
for code in "${CODES[@]}"; do
  name=$("$CONVERT" --list-profiles | awk -v c="$code" '$1 == c { $1 = ""; sub(/^ /, ""); print }')
  ours_total=0 ref_total=0 ours_size=0 ref_size=0
  for pair in $(seq 1 "$PAIRS"); do
    for side in ours ref; do
      # Alternate which side goes first, so that neither always runs on a warm cache.
      [ $((pair % 2)) -eq 0 ] && side=$([ $side = ours ] && echo ref || echo ours)
      rm -rf "$WORK/out"; mkdir -p "$WORK/out"
      start=$(now)
      if [ $side = ours ]; then
        "$CONVERT" --profile "$code" --outdir "$WORK/out" -y "$CLIP" >/dev/null 2>"$WORK/err" ||
          { echo "profile $code failed: $(tail -1 "$WORK/err")"; continue; }
        ours_total=$(calc "$ours_total + $(now) - $start")
        ours_size=$(size_of "$WORK/out/")
      elif [ -n "$FFMPEG" ]; then
        reference "$code" "$WORK/out/ref"
        ref_total=$(calc "$ref_total + $(now) - $start")
        ref_size=$(size_of "$WORK/out/ref")
      fi
    done
  done
  ours=$(calc "$ours_total / $PAIRS")
  ref=$(calc "$ref_total / $PAIRS")
  ratio=$([ -n "$FFMPEG" ] && calc "$ours / $ref" || echo "-")
  printf "%-5s %-40s %9s %9s %6s %12s %12s\n" "$code" "$name" "$ours" "$ref" "$ratio" "$ours_size" "$ref_size"
done

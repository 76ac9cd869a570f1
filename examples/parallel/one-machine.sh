#!/usr/bin/env bash
# The tasks of a manifest on this machine with GNU parallel, two at a time, each in a process of
# its own. Run it again after a stop or a failure: --resume-failed runs the jobs the log does not
# show as done, and --skip-existing makes any task whose output is complete a quick "skipped".
#
#   examples/parallel/one-machine.sh tasks.jsonl [JOBS]
set -euo pipefail
MANIFEST=${1:?usage: one-machine.sh MANIFEST [JOBS]}
JOBS=${2:-2}
ORVO_CONVERT=${ORVO_CONVERT:-orvo-convert}

N=$("$ORVO_CONVERT" --manifest "$MANIFEST" --count)
[ "$N" -gt 0 ] || exit 0
# jobs.log: one line per job with its exit status (0 done or skipped, 1 failed, 130 stopped).
parallel --will-cite -j "$JOBS" --joblog jobs.log --resume-failed \
  "$ORVO_CONVERT" --manifest "$MANIFEST" --task-index {} --skip-existing -nostats \
  --result-json results.jsonl ::: $(seq 0 $((N - 1)))

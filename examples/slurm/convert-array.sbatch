#!/usr/bin/env bash
# A Slurm array job: array task i converts line i of the manifest's tasks (comments and blank
# lines aside), reading the index from SLURM_ARRAY_TASK_ID. The array must be numbered from 0 to
# N-1, N being the number of tasks:
#
#   N=$(orvo-convert --manifest tasks.jsonl --count)
#   sbatch --array=0-$((N - 1)) examples/slurm/convert-array.sbatch tasks.jsonl results.jsonl
#
# (add %K to run at most K at once: --array=0-99%10). Paths must be the same on every node: keep
# the manifest, the inputs, the outputs and the result file on a shared folder. A task that ran
# before and finished is skipped, so resubmitting the whole array, or only the failed indices
# (sacct -j JOB -s F -n -X -o JobID), is safe. Exit status per array task: 0 done or skipped,
# 1 failed, 2 bad manifest or index, 130 stopped (scancel).
#SBATCH --job-name=orvo-convert
#SBATCH --cpus-per-task=1
#SBATCH --output=orvo-convert-%A_%a.log
set -euo pipefail
MANIFEST=${1:?usage: sbatch --array=0-N-1 convert-array.sbatch MANIFEST [RESULTS]}
RESULTS=${2:-results.jsonl}
ORVO_CONVERT=${ORVO_CONVERT:-orvo-convert}
exec "$ORVO_CONVERT" --manifest "$MANIFEST" --skip-existing -nostats --result-json "$RESULTS"

#!/usr/bin/env bash
# The tasks of a manifest spread over machines reached by ssh (GNU parallel's --sshloginfile:
# one "CPUS/user@host" per line, ":" for this machine). Two ways to get the outputs back:
#
#   shared   every machine sees the same folder (NFS, CIFS, ...) at the same path: the manifest's
#            inputs and outputs live there, and the result file is shared too (each line is one
#            appending write, so machines never mix their lines; on NFS keep one result file
#            per machine if the server does not honour appends: --result-json results-$(hostname).jsonl)
#   return   nothing shared: each job gets its input with --transferfile, and --return brings the
#            output back; the manifest then names inputs and outputs relative to the working
#            folder, identical on every machine (parallel's --workdir ...)
#
#   examples/parallel/many-machines.sh shared MANIFEST machines.txt
#   examples/parallel/many-machines.sh return MANIFEST machines.txt
# orvo-convert must be installed on every machine (the Debian package, or ORVO_CONVERT=path).
set -euo pipefail
MODE=${1:?usage: many-machines.sh shared|return MANIFEST SSHLOGINFILE}
MANIFEST=${2:?manifest}
LOGINS=${3:?ssh login file}
ORVO_CONVERT=${ORVO_CONVERT:-orvo-convert}
N=$("$ORVO_CONVERT" --manifest "$MANIFEST" --count)
[ "$N" -gt 0 ] || exit 0

case $MODE in
  shared)
    # The manifest is on the shared folder: use its absolute path.
    MANIFEST=$(realpath "$MANIFEST")
    parallel --will-cite --sshloginfile "$LOGINS" --joblog jobs.log --resume-failed \
      "$ORVO_CONVERT" --manifest "$MANIFEST" --task-index {} --skip-existing -nostats \
      --result-json "$(dirname "$MANIFEST")/results.jsonl" ::: $(seq 0 $((N - 1)))
    ;;
  return)
    # Each job gets the manifest and its task's input (the names read with jq); its output comes
    # back with --return, and --cleanup removes both from the machine that ran it.
    command -v jq >/dev/null || { echo "this mode needs jq" >&2; exit 2; }
    grep -v '^[[:space:]]*\(#\|$\)' "$MANIFEST" | jq -r '[.input, .output] | @tsv' |
      nl -v0 -w1 -s$'\t' |
      parallel --will-cite --sshloginfile "$LOGINS" --joblog jobs.log --resume-failed \
        --colsep '\t' --workdir ... --basefile "$MANIFEST" \
        --transferfile {2} --return {3} --cleanup \
        "mkdir -p \$(dirname {3}) && $ORVO_CONVERT --manifest $(basename "$MANIFEST") --task-index {1} --skip-existing -nostats"
    ;;
  *)
    echo "mode is shared or return" >&2
    exit 2
    ;;
esac

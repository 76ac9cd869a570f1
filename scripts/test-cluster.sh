#!/usr/bin/env bash
# The Slurm array recipe on a one-node cluster of this machine: installs munge and Slurm when
# missing, writes a minimal slurm.conf (this host, 2 CPUs) in a folder of its own, starts munged,
# slurmctld and slurmd, makes a few small clips and a manifest, submits
# examples/slurm/convert-array.sbatch with sbatch --array, waits for it, checks every output and
# every array task's exit status, submits it again (every task is then skipped), and stops the
# daemons it started. Needs root (or sudo) for the packages and the daemons.
#
#   scripts/test-cluster.sh            (make test-cluster; BUILD=build by default)
set -euo pipefail

BUILD=${BUILD:-build}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CONVERT=$(realpath "$BUILD/src/orvo-convert")
PROBE=$(realpath "$BUILD/src/orvo-probe")
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo

packages=(munge slurmctld slurmd slurm-client)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

WORK=$(mktemp -d /tmp/orvo-cluster-XXXXXX)
chmod 755 "$WORK"
NODE=$(hostname -s)
CONF=$WORK/etc/slurm.conf
mkdir -p "$WORK/etc" "$WORK/state" "$WORK/spool" "$WORK/logs" "$WORK/in" "$WORK/out" \
  "$WORK/home" "$WORK/config"
export SLURM_CONF=$CONF

started_munge=""
cleanup() {
  local status=$?
  # The cluster's own daemons, by the pids they wrote.
  for pidfile in "$WORK/slurmd.pid" "$WORK/slurmctld.pid"; do
    [ -s "$pidfile" ] && $sudo kill "$(cat "$pidfile")" 2>/dev/null || true
  done
  [ -n "$started_munge" ] && [ -s /run/munge/munged.pid ] &&
    $sudo kill "$(cat /run/munge/munged.pid)" 2>/dev/null || true
  sleep 1
  if [ $status -ne 0 ]; then
    echo "--- slurmctld log"; tail -n 20 "$WORK/slurmctld.log" 2>/dev/null || true
    echo "--- slurmd log"; tail -n 20 "$WORK/slurmd.log" 2>/dev/null || true
    echo "FAILED (files kept in $WORK)"
  else
    rm -rf "$WORK"
  fi
  exit $status
}
trap cleanup EXIT

# munge: the key the package made (made here when missing), the daemon as its own user.
if ! munge -n 2>/dev/null | unmunge >/dev/null 2>&1; then
  if [ ! -s /etc/munge/munge.key ]; then
    $sudo mungekey --create --keyfile=/etc/munge/munge.key 2>/dev/null ||
      $sudo dd if=/dev/urandom of=/etc/munge/munge.key bs=1024 count=1 status=none
  fi
  $sudo mkdir -p /run/munge /var/log/munge /var/lib/munge
  $sudo chown munge:munge /etc/munge/munge.key /run/munge /var/log/munge /var/lib/munge
  $sudo chmod 0400 /etc/munge/munge.key
  $sudo runuser -u munge -- /usr/sbin/munged
  started_munge=1
  munge -n | unmunge >/dev/null
fi

cat > "$CONF" <<CONF
ClusterName=orvotest
SlurmctldHost=$NODE
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
SlurmctldPort=16817
SlurmdPort=16818
StateSaveLocation=$WORK/state
SlurmdSpoolDir=$WORK/spool
SlurmctldPidFile=$WORK/slurmctld.pid
SlurmdPidFile=$WORK/slurmd.pid
SlurmctldLogFile=$WORK/slurmctld.log
SlurmdLogFile=$WORK/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
MinJobAge=600
NodeName=$NODE CPUs=2 State=UNKNOWN
PartitionName=main Nodes=$NODE Default=YES MaxTime=INFINITE State=UP
CONF

$sudo env SLURM_CONF="$CONF" slurmctld -c -f "$CONF"
$sudo env SLURM_CONF="$CONF" slurmd -f "$CONF"
for _ in $(seq 1 60); do
  state=$(sinfo -h -o %T 2>/dev/null || true)
  [ "$state" = idle ] && break
  sleep 1
done
[ "$state" = idle ] || { echo "the node did not come up (state: ${state:-none})"; exit 1; }
echo "cluster up: node $NODE, $(sinfo -h -o %c) CPUs"

# Four small clips, and a manifest of both kinds of task.
for k in 0 1 2 3; do
  "$CONVERT" -y -nostats -loglevel error \
    -f lavfi -i "testsrc=size=160x120:rate=25:duration=2" \
    -f lavfi -i "sine=frequency=$((440 + 110 * k)):sample_rate=44100:duration=2" \
    -c:v mpeg4 -c:a mp2 "$WORK/in/clip$k.avi" 2>/dev/null
done
cat > "$WORK/tasks.jsonl" <<TASKS
# made by scripts/test-cluster.sh
{"args": ["-i", "$WORK/in/clip0.avi", "-c:v", "mpeg4", "-c:a", "mp2", "$WORK/out/clip0.avi"]}
{"args": ["-i", "$WORK/in/clip1.avi", "-vn", "-c:a", "flac", "$WORK/out/clip1.flac"]}
{"input": "$WORK/in/clip2.avi", "output": "$WORK/out/clip2.mp3", "profile": 200}
{"input": "$WORK/in/clip3.avi", "output": "$WORK/out/clip3.mp4", "profile": 103, "edits": {"brightness": 300}}
TASKS
N=$("$CONVERT" --manifest "$WORK/tasks.jsonl" --count)

submit() {
  sbatch --parsable --array=0-$((N - 1)) --chdir="$WORK" --output="$WORK/logs/%A_%a.log" \
    --export=ALL,ORVO_CONVERT="$CONVERT",HOME="$WORK/home",ORVO_CONFIG_DIR="$WORK/config" \
    "$ROOT/examples/slurm/convert-array.sbatch" "$WORK/tasks.jsonl" "$WORK/results.jsonl"
}
# Waits for the array and checks that each of its tasks ended with exit status 0.
wait_array() {
  local job=$1
  for _ in $(seq 1 300); do
    [ -z "$(squeue -h -j "$job" 2>/dev/null)" ] && break
    sleep 1
  done
  [ -z "$(squeue -h -j "$job" 2>/dev/null)" ] || { echo "job $job did not end"; exit 1; }
  local codes
  codes=$(scontrol show job "$job" | grep -o 'ArrayTaskId=[0-9]*\|ExitCode=[0-9:]*' | paste - - |
    sort -t= -k2 -n)
  echo "$codes" | sed 's/^/  /'
  [ "$(echo "$codes" | grep -c 'ExitCode=0:0')" -eq "$N" ] || { echo "an array task failed"; exit 1; }
}

start=$SECONDS
job=$(submit)
echo "submitted array job $job: tasks 0-$((N - 1))"
wait_array "$job"
echo "array done in $((SECONDS - start)) s"

# Every output complete, readable, 2 s long, under its final name and nothing else beside.
for out in clip0.avi clip1.flac clip2.mp3 clip3.mp4; do
  file=$WORK/out/$out
  [ -s "$file" ] || { echo "missing $out"; exit 1; }
  "$PROBE" --json "$file" > "$WORK/probe.json" || { echo "$out does not open"; exit 1; }
  # The container's duration: the last one of the file's description.
  seconds=$(sed -n 's/.*"duration": *"\([0-9.]*\)".*/\1/p' "$WORK/probe.json" | tail -n 1)
  awk -v s="$seconds" 'BEGIN { exit !(s > 1.9 && s < 2.2) }' ||
    { echo "$out lasts $seconds s, not 2"; exit 1; }
  echo "  $out: $seconds s, $(stat -c %s "$file") bytes"
done
extra=$(ls -A "$WORK/out" | grep -v -x -e clip0.avi -e clip1.flac -e clip2.mp3 -e clip3.mp4 || true)
[ -z "$extra" ] || { echo "left in the output folder: $extra"; exit 1; }
[ "$(grep -c '"status":"done"' "$WORK/results.jsonl")" -eq "$N" ] ||
  { echo "results:"; cat "$WORK/results.jsonl"; exit 1; }

# The same array again: every task finds its output complete and skips it.
before=$(stat -c '%i %Y' "$WORK"/out/*)
job=$(submit)
echo "submitted array job $job again"
wait_array "$job"
[ "$(stat -c '%i %Y' "$WORK"/out/*)" = "$before" ] || { echo "an output was written again"; exit 1; }
[ "$(grep -c '"status":"skipped"' "$WORK/results.jsonl")" -eq "$N" ] ||
  { echo "results:"; cat "$WORK/results.jsonl"; exit 1; }
echo "cluster test passed: $N tasks converted, then $N skipped"

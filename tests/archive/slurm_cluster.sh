# A single-node Slurm cluster for the tests: munged, slurmctld and slurmd on this
# machine, with a generated slurm.conf, a fresh munge key and ports nobody else uses.
# Source it, then:
#   slurm_cluster_start STATE_DIR CPUS   # state and logs in STATE_DIR
#   sbatch ...                           # SLURM_CONF points at the cluster
#   slurm_cluster_stop                   # also safe when the start failed half-way
# Every wait is bounded; each daemon also runs under timeout(1), so that none outlives
# a test that is itself killed.

slurm_daemon_limit=${SLURM_DAEMON_LIMIT:-1800}
slurm_pids=()
slurm_tmp=
slurm_state=

# wait_for SECONDS WHAT COMMAND...: retries COMMAND every 0.2 s until it succeeds.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS >= deadline)); then
      echo "slurm cluster: $what did not happen within $seconds s" >&2
      slurm_cluster_logs
      return 1
    fi
    sleep 0.2
  done
}

free_ports() {
  python3 - "$1" <<'PY'
import socket, sys
socks = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    socks.append(s)
print(" ".join(str(s.getsockname()[1]) for s in socks))
PY
}

slurm_cluster_logs() {
  local log
  for log in "$slurm_state"/*.log "$slurm_state"/*.out "$slurm_tmp"/munged.log; do
    [ -f "$log" ] || continue
    echo "----- last lines of $log" >&2
    tail -n 30 "$log" >&2
  done
}

node_is_idle() {
  sinfo -h -N -o %T | grep -qx idle
}

slurm_cluster_start() {
  slurm_state=$1
  local cpus=$2
  rm -rf "$slurm_state"
  mkdir -p "$slurm_state/ctld"
  # A Unix socket's path holds at most 107 bytes, and a build tree may lie deeper than
  # that: munged's socket and slurmd's spool, where slurmstepd makes a socket for each
  # job step, live in a short folder in /tmp instead.
  slurm_tmp=$(mktemp -d /tmp/iwp-slurm-XXXXXX)
  chmod 700 "$slurm_tmp"
  mkdir "$slurm_tmp/spool"
  dd if=/dev/urandom of="$slurm_tmp/munge.key" bs=1024 count=1 status=none
  chmod 400 "$slurm_tmp/munge.key"
  timeout -k 5 "$slurm_daemon_limit" munged -F --force --key-file="$slurm_tmp/munge.key" \
    --socket="$slurm_tmp/munge.sock" --pid-file="$slurm_tmp/munged.pid" \
    --log-file="$slurm_tmp/munged.log" --seed-file="$slurm_tmp/munged.seed" >"$slurm_tmp/munged.out" 2>&1 &
  slurm_pids+=($!)
  wait_for 20 "munged's socket" test -S "$slurm_tmp/munge.sock" || return 1

  local host ports ctld_port slurmd_port
  host=$(hostname -s)
  ports=$(free_ports 2)
  ctld_port=${ports% *}
  slurmd_port=${ports#* }
  export SLURM_CONF=$slurm_state/slurm.conf
  cat >"$SLURM_CONF" <<CONF
ClusterName=iwptest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
AuthInfo=socket=$slurm_tmp/munge.sock
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$slurm_state/ctld
SlurmdSpoolDir=$slurm_tmp/spool
SlurmctldPidFile=$slurm_state/slurmctld.pid
SlurmdPidFile=$slurm_state/slurmd.pid
SlurmctldLogFile=$slurm_state/slurmctld.log
SlurmdLogFile=$slurm_state/slurmd.log
SlurmdParameters=config_overrides
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SwitchType=switch/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
MailProg=/bin/true
PlugStackConfig=$slurm_state/plugstack.conf
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=batch Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
  : >"$slurm_state/plugstack.conf"

  timeout -k 5 "$slurm_daemon_limit" slurmctld -D -c -f "$SLURM_CONF" >"$slurm_state/slurmctld.out" 2>&1 &
  slurm_pids+=($!)
  wait_for 30 "slurmctld answering" scontrol ping || return 1
  timeout -k 5 "$slurm_daemon_limit" slurmd -D -N "$host" -f "$SLURM_CONF" >"$slurm_state/slurmd.out" 2>&1 &
  slurm_pids+=($!)
  wait_for 60 "the node coming up idle" node_is_idle || return 1
}

slurm_cluster_stop() {
  local pid i
  # slurmd first, then slurmctld, then munged: the reverse of the start.
  for ((i = ${#slurm_pids[@]} - 1; i >= 0; i--)); do
    pid=${slurm_pids[i]}
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.2
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  slurm_pids=()
  [ -n "$slurm_tmp" ] && rm -rf "$slurm_tmp"
  slurm_tmp=
}

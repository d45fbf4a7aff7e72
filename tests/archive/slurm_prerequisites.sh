# The Slurm tests need the daemons, and root to run slurmd. Without them a test is
# skipped (status 77), unless IWP_REQUIRE_SLURM is set, as CI sets it.
missing=
for tool in munged slurmctld slurmd sbatch scontrol sinfo python3; do
  command -v "$tool" >/dev/null || missing="$missing $tool"
done
if [ -n "$missing" ] || [ "$(id -u)" != 0 ]; then
  why=${missing:+missing:$missing}
  [ "$(id -u)" = 0 ] || why="$why${why:+; }slurmd needs root"
  if [ -n "${IWP_REQUIRE_SLURM:-}" ]; then
    echo "FAIL: cannot run a Slurm cluster here ($why)" >&2
    exit 1
  fi
  echo "skipped: cannot run a Slurm cluster here ($why)"
  exit 77
fi

"""contrib/dask/convert_archive.py on a generated archive of 2,000 files (some damaged,
some not Wang IWP, some empty): the same output tree as `iwpconv -r -j 4`, manifests
that `iwpmanifest check` accepts, and a run whose worker is killed mid-run, then
resumed, that ends with every input converted exactly once into its final output."""

import json
import os
import signal
import subprocess
import sys
import time

import pytest

from conftest import SOURCE_DIR, program, require

require("dask.distributed")

SCRIPT = os.path.join(SOURCE_DIR, "contrib", "dask", "convert_archive.py")
FILES = 2000
EXPECTED = {"good": {"converted", "converted-with-warnings"},
            "damaged": {"converted", "converted-with-warnings", "failed"},
            "foreign": {"failed"}, "empty": {"failed"}}


def tree_of(out):
    found = {}
    for folder, _, files in os.walk(os.fsencode(out)):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, os.fsencode(out))] = f.read()
    return found


def manifest_lines(manifests):
    """The entries of each shard's manifest, by its name."""
    found = {}
    for name in sorted(os.listdir(manifests)) if os.path.isdir(manifests) else []:
        if name.startswith("shard-"):
            with open(os.path.join(manifests, name), "rb") as f:
                # A line still being written has no newline yet, and does not count.
                found[name] = [json.loads(line) for line in f.read().split(b"\n")[:-1]]
    return found


def manifest_entries(manifests):
    return [e for entries in manifest_lines(manifests).values() for e in entries]


def process_state(pid):
    """The state letter and parent of a process, or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return None
    name, rest = stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2:].split()
    return name, rest[0], int(rest[1])


def converters_of(pid):
    """The iwpconv processes that the process PID started and that still run."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            state = process_state(int(entry))
            if state and state[0] == "iwpconv" and state[1] != "Z" and state[2] == pid:
                found.append(int(entry))
    return found


def stopped(pids):
    """The processes of PIDS that SIGSTOP held still; not those that ended first."""
    held = []
    for pid in pids:
        try:
            os.kill(pid, signal.SIGSTOP)
        except ProcessLookupError:
            continue
        while (state := process_state(pid)) and state[1] not in "TZ":
            time.sleep(0.001)
        if state and state[1] == "T":
            held.append(pid)
        elif state:
            os.kill(pid, signal.SIGCONT)
    return held


def terminate_pending(pid):
    with open("/proc/%d/status" % pid) as f:
        masks = [int(line.split()[1], 16) for line in f if line.startswith(("SigPnd:", "ShdPnd:"))]
    return any(mask & (1 << (signal.SIGTERM - 1)) for mask in masks)


def key(value):
    return bytes.fromhex(value["hex"]) if isinstance(value, dict) else value.encode("utf-8")


@pytest.fixture(scope="module")
def archive(work):
    """The tree, the kind of each file, and the tree `iwpconv -r -j 4` makes of it."""
    tree, kinds_file = os.path.join(work, "archive"), os.path.join(work, "kinds.tsv")
    subprocess.run([program("IWP_MAKE_ARCHIVE"), tree, str(FILES), "2112", kinds_file], check=True)
    kinds = {}
    with open(kinds_file, "rb") as f:
        for line in f.read().split(b"\n"):
            if line:
                name, kind = line.rsplit(b"\t", 1)
                kinds[name] = kind.decode()
    assert len(kinds) == FILES and {"good", "damaged", "foreign", "empty"} <= set(kinds.values())
    reference = os.path.join(work, "reference")
    started = time.monotonic()
    result = subprocess.run([program("IWPCONV"), "-q", "-r", tree, "-d", reference, "-j", "4"],
                            stderr=subprocess.DEVNULL)
    print("iwpconv -r -j 4: %.2f s" % (time.monotonic() - started))
    assert result.returncode == 1  # the damaged and foreign files
    return tree, kinds, tree_of(reference)


def run_script(*args, **kw):
    command = [sys.executable, SCRIPT, "-q", "--iwpconv", program("IWPCONV"),
               "--iwpmanifest", program("IWPMANIFEST")] + list(args)
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600, **kw)


def check_run(archive, out, work):
    tree, kinds, reference = archive
    assert tree_of(out) == reference
    check = subprocess.run([program("IWPMANIFEST"), "check", "--inputs", os.path.join(work, "inputs.list")]
                           + [os.path.join(work, "manifests", n) for n in os.listdir(os.path.join(work, "manifests"))
                              if n.startswith("shard-")], stderr=subprocess.PIPE, cwd=tree)
    assert check.returncode == 0, check.stderr.decode(errors="replace")
    holding = {}
    for entry in manifest_entries(os.path.join(work, "manifests")):
        holding[key(entry["input"])] = entry
    assert set(holding) == set(kinds)
    for name, entry in holding.items():
        assert entry["status"] in EXPECTED[kinds[name]], (name, entry)
    return holding


@pytest.mark.scale
def test_a_local_cluster_gives_the_tree_of_iwpconv(archive, work):
    tree = archive[0]
    out, state = os.path.join(work, "dask-out"), os.path.join(work, "dask-work")
    started = time.monotonic()
    result = run_script("--workers", "4", tree, out, state)
    print("convert_archive.py, LocalCluster of 4 workers: %.2f s" % (time.monotonic() - started))
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    check_run(archive, out, state)
    with open(os.path.join(state, "manifests", "merged.jsonl"), "rb") as f:
        assert len(f.read().splitlines()) == FILES


@pytest.mark.scale
def test_a_worker_killed_mid_run_then_a_resumed_run_finish_the_tree_exactly(archive, work):
    from dask.distributed import Client, LocalCluster  # noqa: E402
    tree, kinds, _ = archive
    out, state = os.path.join(work, "killed-out"), os.path.join(work, "killed-work")
    manifests = os.path.join(state, "manifests")
    with LocalCluster(n_workers=4, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        command = [sys.executable, SCRIPT, "-q", "--iwpconv", program("IWPCONV"), "--iwpmanifest",
                   program("IWPMANIFEST"), "--scheduler", cluster.scheduler_address, "--shards", "64", tree, out, state]
        first = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        killed, converters = None, []
        pids = client.run(os.getpid)
        deadline = time.monotonic() + 300
        while killed is None and time.monotonic() < deadline and first.poll() is None:
            if len(manifest_entries(manifests)) >= 300:
                for worker, pid in pids.items():
                    converters = stopped(converters_of(pid))
                    if converters:  # the worker is running a shard's iwpconv, held still now
                        os.kill(pid, signal.SIGKILL)
                        killed = pid
                        break
            time.sleep(0.02)
        assert killed is not None, "the run ended before a worker could be killed"
        # Its iwpconv is told to end with it (SIGTERM, which removes its temporary
        # files), and does not go on beside the shard's next run.
        while os.path.exists("/proc/%d/stat" % killed) and time.monotonic() < deadline:
            time.sleep(0.02)
        for converter in converters:
            assert terminate_pending(converter), converter
            os.kill(converter, signal.SIGCONT)
        while any(os.path.exists("/proc/%d" % c) for c in converters) and time.monotonic() < deadline:
            time.sleep(0.02)
        first.communicate(timeout=600)
        print("killed worker %d; the first run ended with status %d" % (killed, first.returncode))
        after_first = {}
        for entry in manifest_entries(manifests):
            after_first[key(entry["input"])] = entry
        before = {name: len(entries) for name, entries in manifest_lines(manifests).items()}
        second = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
        assert second.returncode == 0, second.stderr.decode(errors="replace")
    # No temporary file of the killed conversion is left, and every input holds.
    assert not [n for n in tree_of(out) if b".iwpconv-" in n]
    check_run(archive, out, state)
    # The resumed run converted exactly what the first left undone, once each: inputs
    # it never reached, and those that failed (which a resumed run tries again).
    redone = [key(e["input"]) for name, entries in manifest_lines(manifests).items()
              for e in entries[before.get(name, 0):]]
    undone = {name for name in kinds if name not in after_first
              or after_first[name]["status"] not in ("converted", "converted-with-warnings")}
    print("%d inputs held after the first run; the resumed run converted %d" % (FILES - len(undone), len(redone)))
    assert sorted(redone) == sorted(undone)

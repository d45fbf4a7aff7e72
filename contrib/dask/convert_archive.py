#!/usr/bin/env python3
"""Converts an archive tree on a Dask cluster: one task per shard, each running
iwpconv on its shard with a manifest of its own, then the merge check over them all.

    convert_archive.py [options] TREE OUTDIR WORKDIR [-- IWPCONV OPTION...]

    --scheduler ADDRESS  a running cluster's scheduler (tcp://host:8786); without it a
                         LocalCluster of --workers processes on this machine
    --workers N          the LocalCluster's worker processes (default: the cores)
    --shards N           parts of the input list, one task each (default: 4 per worker)
    --iwpconv PATH       the converter on the workers (default: $IWPCONV, else iwpconv on
                         the PATH)
    --iwpmanifest PATH   the merge check (default: $IWPMANIFEST, else iwpmanifest)
    -q                   no line per shard

WORKDIR receives inputs.list (every regular file below TREE, relative to it, as
`iwpconv -r` finds them) and manifests/: shard-K-of-N.jsonl for each shard and
merged.jsonl. Each task runs, in TREE,

    iwpconv --files-from WORKDIR/inputs.list -d OUTDIR --shard K/N \\
            --manifest WORKDIR/manifests/shard-K-of-N.jsonl --resume -j 1 -q

so the manifest's fields and rules, the choice of shard and the resumption are
iwpconv's own, the same as under GNU parallel and Slurm. A task whose worker dies is
run again by the scheduler and resumes its shard; running the same command again after
an interruption resumes every shard. With --scheduler, TREE, OUTDIR, WORKDIR and
iwpconv must have the same paths on every worker, on a shared file system.

Exit status: the merge check's, 0 when the manifests agree (documents that failed to
convert are counted in its summary), 1 when they do not or a task failed; 2 for a
wrong command line.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time
import uuid


def list_tree(tree, skip):
    """Every regular file below TREE, relative to it, sorted by its bytes, as
    `iwpconv -r` takes them: symbolic links to files count, linked folders are not
    entered, and the folders in SKIP (the output and work folders) are left out."""
    skipped = set()
    for folder in skip:
        try:
            st = os.stat(folder)
            skipped.add((st.st_dev, st.st_ino))
        except FileNotFoundError:
            pass
    found, unlistable = [], []
    root = os.fsencode(tree)
    for folder, subfolders, files in os.walk(root, onerror=lambda e: unlistable.append(e)):
        kept = []
        for name in subfolders:
            try:
                st = os.stat(os.path.join(folder, name))
            except OSError:  # a link to nothing: os.walk does not enter it either
                continue
            if (st.st_dev, st.st_ino) not in skipped:
                kept.append(name)
        subfolders[:] = kept
        for name in files:
            path = os.path.join(folder, name)
            if os.path.isfile(path):
                found.append(os.path.relpath(path, root))
    return sorted(found), unlistable


def write_list(path, names):
    """The input list, whole or not at all. A name with a newline cannot stand in it."""
    temporary = path + ".new"
    with open(temporary, "wb") as f:
        for name in names:
            f.write(name + b"\n")
        f.flush()
        os.fsync(f.fileno())
    os.replace(temporary, path)


def convert_shard(iwpconv, tree, inputs, outdir, manifest, k, n, extra):
    """One task: iwpconv over shard K of N. Runs on a worker. iwpconv's status 1 means
    some documents failed or were damaged, which the manifest records; any other
    failure raises, so that the scheduler reports it."""
    command = [iwpconv, "--files-from", inputs, "-d", outdir, "--shard", "%d/%d" % (k, n),
               "--manifest", manifest, "--resume", "-j", "1", "-q"] + list(extra)
    # iwpconv ends (removing its temporary files) when the worker that started it dies,
    # so that a resumed shard never meets a converter still running on it.
    setpriv = shutil.which("setpriv")
    if setpriv:
        command = [setpriv, "--pdeathsig", "TERM", "--"] + command
    started = time.monotonic()
    result = subprocess.run(command, cwd=tree, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    if result.returncode not in (0, 1):
        raise RuntimeError("shard %d/%d: iwpconv exited with status %d: %s"
                           % (k, n, result.returncode, result.stderr.decode(errors="replace")[-2000:]))
    return k, result.returncode, time.monotonic() - started


def program(given, variable, name):
    path = given or os.environ.get(variable) or shutil.which(name)
    if not path:
        sys.exit("convert_archive.py: %s not found: give --%s or set %s" % (name, name, variable))
    return os.path.abspath(path) if os.sep in path else path


def arguments(argv):
    ap = argparse.ArgumentParser(prog="convert_archive.py", description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("tree")
    ap.add_argument("outdir")
    ap.add_argument("workdir")
    ap.add_argument("--scheduler")
    ap.add_argument("--workers", type=int, default=os.cpu_count() or 1)
    ap.add_argument("--shards", type=int)
    ap.add_argument("--iwpconv")
    ap.add_argument("--iwpmanifest")
    ap.add_argument("-q", "--quiet", action="store_true")
    extra = []
    if "--" in argv:
        cut = argv.index("--")
        argv, extra = argv[:cut], argv[cut + 1:]
    a = ap.parse_args(argv)
    if a.workers < 1:
        ap.error("--workers must be at least 1")
    if a.shards is not None and a.shards < 1:
        ap.error("--shards must be at least 1")
    if any(option in ("-d", "-o", "-r", "--shard", "--manifest", "--resume", "--files-from") for option in extra):
        ap.error("the iwpconv options may not name the inputs, outputs, shard or manifest")
    return a, extra


def main(argv):
    a, extra = arguments(argv)
    iwpconv = program(a.iwpconv, "IWPCONV", "iwpconv")
    iwpmanifest = program(a.iwpmanifest, "IWPMANIFEST", "iwpmanifest")
    tree = os.path.realpath(a.tree)
    outdir = os.path.abspath(a.outdir)
    work = os.path.abspath(a.workdir)
    if not os.path.isdir(tree):
        sys.exit("convert_archive.py: %s: not a folder" % a.tree)
    manifests = os.path.join(work, "manifests")
    os.makedirs(manifests, exist_ok=True)
    os.makedirs(outdir, exist_ok=True)

    names, unlistable = list_tree(tree, [outdir, work])
    failed = False
    for e in unlistable:
        print("convert_archive.py: %s: cannot read the folder: %s" % (e.filename, e.strerror), file=sys.stderr)
        failed = True
    listable = [name for name in names if b"\n" not in name]
    for name in sorted(set(names) - set(listable)):
        print("convert_archive.py: %r: a name with a newline cannot be listed; not converted" % name,
              file=sys.stderr)
        failed = True
    inputs = os.path.join(work, "inputs.list")
    write_list(inputs, listable)

    # Imported here, so that --help and the checks above need no Dask.
    from dask.distributed import Client, LocalCluster, as_completed

    cluster = None
    if a.scheduler:
        client = Client(a.scheduler)
        workers = max(len(client.scheduler_info()["workers"]), 1)
    else:
        cluster = LocalCluster(n_workers=a.workers, threads_per_worker=1, processes=True, dashboard_address=None)
        client = Client(cluster)
        workers = a.workers
    shards = a.shards or 4 * workers
    try:
        run = uuid.uuid4().hex[:8]
        futures = [client.submit(convert_shard, iwpconv, tree, inputs, outdir,
                                 os.path.join(manifests, "shard-%d-of-%d.jsonl" % (k, shards)), k, shards, extra,
                                 key="iwpconv-shard-%d-of-%d-%s" % (k, shards, run), pure=False, retries=2)
                   for k in range(1, shards + 1)]
        for future in as_completed(futures):
            try:
                k, status, seconds = future.result()
                if not a.quiet:
                    print("convert_archive.py: shard %d/%d done in %.1f s%s"
                          % (k, shards, seconds, " (some documents failed)" if status else ""), file=sys.stderr)
            except Exception as e:  # the task's own failure; the check below tells what it left
                print("convert_archive.py: %s" % e, file=sys.stderr)
                failed = True
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    check = subprocess.run([iwpmanifest, "check", "--inputs", inputs, "--merged",
                            os.path.join(manifests, "merged.jsonl")]
                           + [os.path.join(manifests, "shard-%d-of-%d.jsonl" % (k, shards))
                              for k in range(1, shards + 1)], cwd=tree)  # the inputs are relative to the tree
    return check.returncode if check.returncode != 0 else (1 if failed else 0)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""Compares the manifests of batch runs over one archive tree.

    compare_runs.py KINDS MANIFEST OUTDIR [MANIFEST OUTDIR]...

KINDS is make_archive's list of files and their kinds. For each run, the entry that
holds for an input is its last one. Every run must hold exactly the files of KINDS,
with the status their kind calls for (good: converted, or converted with the one
warning that it holds no text; damaged: anything but skipped, as noise may leave a
document that reads well; foreign and empty: failed), and every run must agree with the
first one entry for entry, order aside: the same fields, the output taken relative to
the run's OUTDIR, the duration left out.
"""
import json
import os
import sys

EXPECTED = {
    "good": {"converted", "converted-with-warnings"},
    # Noise over the text alone leaves a document that reads well, only with other text.
    "damaged": {"converted", "converted-with-warnings", "failed"},
    "foreign": {"failed"},
    "empty": {"failed"},
}


def path_of(value):
    if value is None:
        return None
    if isinstance(value, dict):
        return bytes.fromhex(value["hex"])
    return value.encode("utf-8")


def holding(manifest, outdir):
    prefix = os.fsencode(os.path.join(outdir, ""))
    entries = {}
    with open(manifest, "rb") as f:
        data = f.read()
    lines = data.split(b"\n")
    if lines and lines[-1] != b"":
        lines = lines[:-1]  # a torn last line
    for line in lines:
        if not line:
            continue
        e = json.loads(line)
        e.pop("duration_s", None)
        inp = path_of(e.pop("input"))
        out = path_of(e.pop("output", None))
        if out is not None:
            if not out.startswith(prefix):
                sys.exit(f"{manifest}: output {out!r} is not in {outdir}")
            out = out[len(prefix):]
        e["output"] = out
        entries[inp] = e
    return entries


def main(argv):
    if len(argv) < 4 or len(argv) % 2 != 0:
        sys.exit(__doc__)
    kinds = {}
    with open(argv[1], "rb") as f:
        for line in f.read().split(b"\n"):
            if line:
                name, kind = line.rsplit(b"\t", 1)
                kinds[name] = kind.decode()
    runs = [(argv[i], holding(argv[i], argv[i + 1])) for i in range(2, len(argv), 2)]
    problems = []
    for manifest, entries in runs:
        missing = set(kinds) - set(entries)
        extra = set(entries) - set(kinds)
        problems += [f"{manifest}: no entry for {p!r}" for p in sorted(missing)[:5]]
        problems += [f"{manifest}: an entry for {p!r}, not in the tree" for p in sorted(extra)[:5]]
        for inp, e in entries.items():
            if inp not in kinds:
                continue
            kind = kinds[inp]
            if e["status"] not in EXPECTED[kind]:
                problems.append(f"{manifest}: {inp!r} ({kind}) is {e['status']}: {e.get('error')}")
            elif kind == "good" and e["warnings"] not in ([], ["the document holds no text"]):
                problems.append(f"{manifest}: {inp!r} ({kind}) has warnings: {e['warnings']}")
    first_manifest, first = runs[0]
    for manifest, entries in runs[1:]:
        for inp in sorted(set(first) & set(entries)):
            if first[inp] != entries[inp]:
                problems.append(f"{manifest} and {first_manifest} differ for {inp!r}:\n"
                                f"  {entries[inp]}\n  {first[inp]}")
    for p in problems[:20]:
        print("compare_runs:", p, file=sys.stderr)
    if problems:
        sys.exit(f"compare_runs: {len(problems)} problems")
    counts = {}
    for e in first.values():
        counts[e["status"]] = counts.get(e["status"], 0) + 1
    print(f"compare_runs: {len(runs)} runs agree on {len(first)} inputs:",
          ", ".join(f"{n} {s}" for s, n in sorted(counts.items())))


if __name__ == "__main__":
    main(sys.argv)

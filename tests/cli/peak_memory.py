#!/usr/bin/env python3
"""Runs a program with its standard output to /dev/null and fails when its peak
resident memory exceeds a limit: the check that a conversion streams rather than
records, whatever the document's length.

    peak_memory.py LIMIT_MB PROGRAM ARG..."""

import resource
import subprocess
import sys


def main():
    limit_mb, command = int(sys.argv[1]), sys.argv[2:]
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=600)
    peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
    print("%s: status %d, peak %.1f MB (limit %d MB)" % (" ".join(command), result.returncode, peak_mb, limit_mb))
    if result.returncode != 0:
        sys.stderr.write(result.stderr.decode(errors="replace"))
        return 1
    return 0 if peak_mb <= limit_mb else 1


if __name__ == "__main__":
    sys.exit(main())

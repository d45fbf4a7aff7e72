#!/usr/bin/env python3
"""Runs a program with its standard output to /dev/null and fails when its peak
resident memory exceeds a limit: the check that a conversion streams rather than
records, whatever the document's length.

    peak_memory.py [--status N --stderr TEXT] LIMIT_MB PROGRAM ARG...

--status: the program must exit with N (default 0), and with --stderr say TEXT: an input
that is refused must be refused within the limit too."""

import resource
import subprocess
import sys


def main():
    args = sys.argv[1:]
    expected, said = 0, ""
    if args[0] == "--status":
        expected, args = int(args[1]), args[2:]
    if args[0] == "--stderr":
        said, args = args[1], args[2:]
    limit_mb, command = int(args[0]), args[1:]
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=600)
    peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
    print("%s: status %d, peak %.1f MB (limit %d MB)" % (" ".join(command), result.returncode, peak_mb, limit_mb))
    stderr = result.stderr.decode(errors="replace")
    if result.returncode != expected or said not in stderr:
        sys.stderr.write(stderr)
        return 1
    return 0 if peak_mb <= limit_mb else 1


if __name__ == "__main__":
    sys.exit(main())

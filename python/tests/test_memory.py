"""Memory stays flat: paragraphs() over a 200 MB document, and over one paragraph of
16 MB, keeps the whole Python process under 64 MB (its peak resident size), while it
gives every paragraph iwpconv counts."""

import hashlib
import json
import os
import subprocess
import sys

import pytest

import documents

LIMIT_MB = 64

WALK = """
import hashlib, sys, iwpfilter
paragraphs = pieces = characters = 0
digest = hashlib.sha256()
with iwpfilter.open(sys.argv[1]) as doc:
    for p in doc.paragraphs():
        pieces += 1
        paragraphs += not p.continued
        characters += len(p.text)
        digest.update(p.text.encode("utf-8"))
        if not p.continued:
            digest.update(b"\\n")
with open("/proc/self/status") as f:
    peak = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
print(paragraphs, pieces, characters, digest.hexdigest(), peak)
"""


def walk(path):
    result = subprocess.run([sys.executable, "-c", WALK, path], stdout=subprocess.PIPE, check=True, timeout=600)
    paragraphs, pieces, characters, digest, peak_kb = result.stdout.decode().split()
    print("%s: %s paragraphs in %s pieces, peak %.1f MB" % (path, paragraphs, pieces, int(peak_kb) / 1024))
    return int(paragraphs), int(pieces), int(characters), digest, int(peak_kb) / 1024


@pytest.mark.scale
def test_paragraphs_of_a_200_mb_document_stay_under_64_mb(iwpconv, work):
    path = os.path.join(work, "200mb.iwp")
    ends = documents.write_document(path, 200, b"The registers of the parish were kept in the vestry chest until "
                                               b"the chest itself was found to be damp; they were then moved.")
    assert os.path.getsize(path) > 199e6
    described = json.loads(subprocess.run([iwpconv, "info", "--json", path], stdout=subprocess.PIPE,
                                          check=True).stdout)
    assert described["paragraphs"] == ends
    paragraphs, pieces, characters, _, peak_mb = walk(path)
    assert (paragraphs, pieces, characters) == (ends, ends, described["characters"])
    assert peak_mb < LIMIT_MB
    os.unlink(path)


@pytest.mark.scale
def test_one_paragraph_of_16_mb_goes_out_in_pieces_under_64_mb(iwpconv, work):
    path = os.path.join(work, "one-paragraph.iwp")
    documents.write_document(path, 16)
    text = subprocess.run([iwpconv, "-q", "-f", "text", path], stdout=subprocess.PIPE, check=True).stdout
    assert text.count(b"\n") == 1 and len(text) > 15e6
    paragraphs, pieces, characters, digest, peak_mb = walk(path)
    assert paragraphs == 1 and pieces == -(-characters // 2**20) and pieces > 10
    assert digest == hashlib.sha256(text).hexdigest()
    assert peak_mb < LIMIT_MB

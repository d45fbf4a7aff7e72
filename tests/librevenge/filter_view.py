"""What the filter sent for one document, and the converter's outputs of it, for the
checks in LibreOffice and in Chromium.

Every output comes from `iwpconv`, the program people run. The reference for layout and
attributes is its trace (`iwpconv -f trace`), the filter's own host calls, read here into
paragraphs: so the checks compare the written documents with what the filter sent, not
with the writers under test."""

import argparse
import os
import shutil
import subprocess

CHARSET_CODECS = {"latin1": "latin-1", "cp437": "cp437"}

# The host calls and codes the paragraphs are read from.
BREAK_PARAGRAPH, BREAK_DOCUMENT = 1, 2
SPECIAL_TAB, SPECIAL_STREAM_CHANGE, SPECIAL_CODE_171 = 1, 4, 6
FORMAT_ATTRIBUTE, FORMAT_ALIGNMENT, FORMAT_INDENT, TAB_LIST_OPEN, TAB_LIST_CLOSE = 8, 12, 13, 21, 23
DECIMAL_STOP = 4
SOFT_HYPHEN = "\u00ad"


def check_arguments():
    """The arguments every check takes: iwpconv, the document, the folder to work in, and
    whether the document is damaged. A check adds its own before it parses them."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--iwpconv", required=True)
    ap.add_argument("--input", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--damaged", action="store_true", help="the document is damaged: iwpconv converts it with status 1")
    return ap


def fresh_work(root, source):
    """The document's name, and an empty folder of its own below ROOT for its outputs, with
    a home folder in it for the program that reads them."""
    name = os.path.splitext(os.path.basename(source))[0]
    work = os.path.abspath(os.path.join(root, name))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "home"))
    return name, work


def convert(iwpconv, fmt, source, target, charset="latin1", damaged=False):
    """Runs `iwpconv -f FMT -o TARGET SOURCE`. A damaged document converts with status 1
    (and says so); any other with 0. The path of the output."""
    result = subprocess.run([iwpconv, "-q", "--force", "--charset", charset, "-f", fmt, "-o", target, source],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    expected = 1 if damaged else 0
    err = result.stderr.decode(errors="replace")
    if result.returncode != expected or (damaged and "damaged:" not in err):
        raise RuntimeError("iwpconv -f %s %s: status %d, expected %d: %s" % (fmt, source, result.returncode, expected, err))
    return target


def text_lines(path):
    """The lines of `iwpconv -f text`: one paragraph each, a blank one between streams."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return lines


def markup_safe(text):
    """A text as the document formats show it: a control character (other than a tab)
    becomes U+FFFD there, since XML cannot hold it."""
    return "".join("\ufffd" if (c != "\t" and ord(c) < 0x20) or 0x7F <= ord(c) <= 0x9F else c for c in text)


def character(code, charset):
    if code > 255:
        return "\ufffd"
    return markup_safe(bytes([code]).decode(CHARSET_CODECS[charset]))


def attributes_of(on):
    """(bold, underline, position) of the five host attributes: 2 bold, 4 underline,
    5 double underline, 10 superscript, 11 subscript."""
    underline = "double" if on[5] else "single" if on[4] else "none"
    position = "super" if on[10] else "sub" if on[11] else "none"
    return (on[2], underline, position)


def paragraphs(trace_path, charset="latin1"):
    """The paragraphs the filter sent, from a trace: each with its text (a tab for each
    tab, U+00AD for code 171), the attributes of each character, and the alignment,
    indents (twips from the left margin), line spacing and tab stops in force at its
    break. A paragraph that the document's end cuts short counts when it holds text."""
    out = []
    on = {2: False, 4: False, 5: False, 10: False, 11: False}
    cur = {"text": "", "attributes": [], "alignment": 1, "indentLines": 0, "indentFirst": 0,
           "lineSpacing": 240, "stops": []}
    incoming = []

    def add(ch):
        cur["text"] += ch
        cur["attributes"].append(attributes_of(on))

    with open(trace_path, encoding="ascii") as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            name, args = words[0], [int(w) for w in words[1:]]
            if name == "SOEmitChar":
                add(character(args[0], charset))
            elif name == "SOEmitSpecial":
                if args[0] == SPECIAL_TAB:
                    add("\t")
                elif args[0] == SPECIAL_CODE_171:
                    add(SOFT_HYPHEN)
            elif name == "SOEmitTabStop":
                incoming.append((args[3], args[0] == DECIMAL_STOP))
            elif name == "SOSetLineSpacing":
                cur["lineSpacing"] = args[1]
            elif name == "SOSetFormat":
                selector, a, b, c = args
                if selector == FORMAT_ATTRIBUTE and a in on:
                    on[a] = b != 0
                elif selector == FORMAT_ALIGNMENT:
                    cur["alignment"] = a
                elif selector == FORMAT_INDENT:
                    cur["indentLines"], cur["indentFirst"] = a, c
                elif selector == TAB_LIST_OPEN:
                    incoming = []
                elif selector == TAB_LIST_CLOSE:
                    cur["stops"] = list(incoming)
            elif name == "SOEmitBreak":
                if args[0] == BREAK_PARAGRAPH or cur["text"]:
                    out.append(dict(cur))
                    cur["text"], cur["attributes"] = "", []
    return out


def lines_without_a_paragraph(trace_path):
    """The lines of `iwpconv -f text` that stand for no paragraph of the document
    formats, by their index: the blank line between two streams, where the first one's
    last paragraph had no paragraph end of its own (the break after the change of stream
    ends it there). Where it had one, the break after the change is a paragraph of its
    own, empty, and the blank line stands for it. Also the number of lines."""
    extra, lines, line_open, stream_break_due = set(), 0, False, False
    with open(trace_path, encoding="ascii") as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            name, code = words[0], int(words[1]) if len(words) > 1 else 0
            if name == "SOEmitChar" or (name == "SOEmitSpecial" and code in (SPECIAL_TAB, SPECIAL_CODE_171)):
                line_open, stream_break_due = True, False
            elif name == "SOEmitSpecial" and code == SPECIAL_STREAM_CHANGE:
                if line_open:
                    lines += 1
                    extra.add(lines)
                lines += 1
                line_open, stream_break_due = False, True
            elif name == "SOEmitBreak" and code == BREAK_PARAGRAPH:
                if stream_break_due:
                    stream_break_due = False
                else:
                    lines += 1
                    line_open = False
            elif name == "SOEmitBreak" and code == BREAK_DOCUMENT and line_open:
                lines += 1
                line_open = False
    return extra, lines


def first_difference(a, b):
    return next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))

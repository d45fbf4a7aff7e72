#!/usr/bin/env python3
"""The page that iwpconv sets, measured where people see it: the PDF that LibreOffice
renders (`iwpconv -f pdf`, read back with poppler's `pdftotext -bbox-layout`) and the
HTML in headless Chromium (positions through the DOM). For each document:

  - every word after a tab starts at the stop the tab reaches (a decimal stop: its full
    stop sits there; without one, the text ends there), within 1 pt, in both formats,
    and the two formats agree on every such position within 1 pt. The stop a tab
    reaches: the first stop to the right of where the text stands; past the last one,
    the next multiple of half an inch from the paragraph's margin;
  - no two lines overlap vertically, whatever the format line's spacing;
  - centred lines are centred in the text area;
  - the PDF is PDF/A part 2 by its XMP metadata, which names the title and the source
    file; every font is embedded; its words are those of `iwpconv -f text`, in order;
  - the DOCX, read by python-docx, has the paragraphs and words of `-f text`, the tab
    stops (positions and kinds), indents and alignment of the trace, and the attributes
    of every character.

    page_check.py --iwpconv IWPCONV --work DIR --inputs FILE.iwp...

The reference is what the filter sent, from `iwpconv -f trace` (filter_view.py)."""

import argparse
import html
import json
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

# python-docx comes with the system's Python (Debian: python3-docx); a Python of one's own
# on the PATH may not have it.
try:
    import docx  # noqa: F401
except ImportError:
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "librevenge"))
import filter_view  # noqa: E402
import html_check  # noqa: E402

TOLERANCE_PT = 1.0
MARGIN_PT = 72.0
TEXT_WIDTH_PT = 468.0
DEFAULT_STEP_PT = 36.0
# pdftotext gives each word a box from 0.95 of the font size above the baseline to 0.35
# below it (its defaults: LibreOffice's font descriptors name no ascent); the glyphs of
# Liberation Mono reach 0.833 above and 0.300 below.
BOX_UP, BOX_DOWN = 0.95, 0.35
GLYPH_UP, GLYPH_DOWN = 1705 / 2048, 615 / 2048
PT_PER_PX = 0.75
ADVANCE_PT = 7.2  # Liberation Mono at 12 pt: a tenth of an inch

# Every character's box in Chromium, as html_check measures them, with its bottom too.
MEASURE = html_check.MEASURE.replace("b.left, b.top, b.right]);", "b.left, b.top, b.right, b.bottom]);")
assert MEASURE != html_check.MEASURE


def run(cmd, ok=(0,), **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600, **kw)
    if r.returncode not in ok:
        raise RuntimeError("%s: status %d: %s" % (" ".join(cmd), r.returncode, r.stderr.decode(errors="replace")))
    return r


# --- what the filter sent -------------------------------------------------------------

def stop_reached(standing, para, stops):
    """The stop (x in pt from the page's left, decimal) that a tab reaches from STANDING."""
    margin = MARGIN_PT + para["indentLines"] / 20
    for pos, decimal in stops:
        x = MARGIN_PT + pos / 20
        if pos >= para["indentLines"] and x > standing + 0.05:
            return x, decimal
    k = int((standing - margin) // DEFAULT_STEP_PT) + 1
    return margin + k * DEFAULT_STEP_PT, False


def landings(para, chars, advance_of, first_line_start, later_line_start):
    """For each tab of the paragraph: (where the text stood, where the text after it landed,
    the stop it should have reached). CHARS: per character of the paragraph's text, None for
    tabs and spaces, else (x0, x1, line)."""
    text = para["text"]
    out = []
    for i, ch in enumerate(text):
        if ch != "\t":
            continue
        # Where the text stands: after the previous visible character and the spaces after it.
        j, spaces = i - 1, 0
        while j >= 0 and chars[j] is None and text[j] != "\t":
            spaces += text[j] == " "
            j -= 1
        nxt = next((k for k in range(i + 1, len(text)) if chars[k] is not None or text[k] == "\t"), None)
        if nxt is None or text[nxt] == "\t":
            continue  # nothing visible after this tab before the next one
        line = chars[nxt][2]
        if j >= 0 and text[j] == "\t":
            continue  # after another tab with nothing between: measured at that tab
        if j >= 0 and chars[j][2] == line:
            standing = chars[j][1] + spaces * advance_of(chars[j])
        elif j < 0 and line == first_line(chars):
            standing = first_line_start + spaces * advance_of(chars[nxt])
        else:
            continue  # the tab starts a wrapped line
        stop = stop_reached(standing, para, para["stops"])
        lead = sum(1 for k in range(i + 1, nxt) if text[k] == " ")
        if stop[1]:
            end = next((k for k in range(i + 1, len(text)) if text[k] == "\t"), len(text))
            dot = next((k for k in range(i + 1, end) if text[k] == "."), None)
            if dot is not None:
                landed = chars[dot][0]
            else:
                last = max(k for k in range(i + 1, end) if chars[k] is not None)
                landed = chars[last][1]
        else:
            landed = chars[nxt][0] - lead * advance_of(chars[nxt])
        out.append((standing, landed, stop, i, line == first_line(chars)))
    return out


def ten_pitch(para):
    """Where the text stands at each tab of the paragraph's first line on the page the
    typist saw: ten characters to the inch (a raised or lowered one at 58% of the size, as
    the formats set it), by tab index."""
    text, attributes = para["text"], para["attributes"]
    x, out = MARGIN_PT + para["indentFirst"] / 20, {}

    def advance(k):
        return ADVANCE_PT * (0.58 if attributes[k][2] != "none" else 1.0)

    for i, ch in enumerate(text):
        if ch == "\t":
            out[i] = x
            stop, decimal = stop_reached(x, para, para["stops"])
            if decimal:
                end = next((k for k in range(i + 1, len(text)) if text[k] == "\t"), len(text))
                dot = next((k for k in range(i + 1, end) if text[k] == "."), end)
                x = max(x, stop - sum(advance(k) for k in range(i + 1, dot) if text[k] != "\u00ad"))
            else:
                x = stop
        elif ch != "\u00ad":
            x += advance(i)
    return out


def line_breaks(chars):
    """The characters (by index) that start a line of the paragraph after its first."""
    seen, out = None, []
    for i, c in enumerate(chars):
        if c is not None:
            if seen is not None and c[2] != seen:
                out.append(i)
            seen = c[2]
    return out


def first_line(chars):
    return next((c[2] for c in chars if c is not None), None)


# --- the PDF ----------------------------------------------------------------------------

def pdf_words(pdf, work):
    """The words of the PDF in reading order: (text, x0, x1, top, bottom, baseline, size,
    page, line), lines top to bottom, words left to right."""
    out = os.path.join(work, os.path.basename(pdf) + ".bbox.html")
    run(["pdftotext", "-bbox-layout", pdf, out])
    root = ET.parse(out).getroot()
    ns = {"x": "http://www.w3.org/1999/xhtml"}
    words = []
    for page_no, page in enumerate(root.iter("{%s}page" % ns["x"])):
        pieces = []
        for line in page.iter("{%s}line" % ns["x"]):
            ws = []
            for w in line.findall("x:word", ns):
                x0, y0, x1, y1 = (float(w.get(k)) for k in ("xMin", "yMin", "xMax", "yMax"))
                size = (y1 - y0) / (BOX_UP + BOX_DOWN)
                ws.append((w.text or "", x0, x1, y1 - BOX_DOWN * size, size))
            if ws:
                main = max(ws, key=lambda w: w[4])
                pieces.append((main[3], ws))
        # Pieces on one baseline are one line of the page.
        pieces.sort(key=lambda p: p[0])
        lines = []
        for base, ws in pieces:
            if lines and abs(lines[-1][0] - base) < 1.0:
                lines[-1][1].extend(ws)
            else:
                lines.append([base, list(ws)])
        for n, (base, ws) in enumerate(lines):
            for t, x0, x1, b, size in sorted(ws, key=lambda w: w[1]):
                words.append((t, x0, x1, b - GLYPH_UP * size, b + GLYPH_DOWN * size, b, size, page_no, (page_no, n)))
    return words


def reader_words(words):
    """The words as a reader sees them: pdftotext starts a new word where the size changes
    (H, 2, O for H2O with a subscript); pieces with no space between are one word."""
    out = []
    for w in words:
        if out and out[-1][1] == w[8] and w[1] - out[-1][2] < 0.5:
            out[-1] = (out[-1][0] + w[0], w[8], w[2])
        else:
            out.append((w[0], w[8], w[2]))
    return [(w[0].replace("\u00ad", ""), k + 1 == len(out) or out[k + 1][1] != w[1]) for k, w in enumerate(out)]


def same_words(got, expected):
    """The index of the first word that differs, or None. A word longer than the line is
    broken at the line's end, and counts as one."""
    got = list(got)
    for n, want in enumerate(expected):
        while n + 1 < len(got) and got[n][0] != want and got[n][1] and want.startswith(got[n][0] + got[n + 1][0]):
            got[n:n + 2] = [(got[n][0] + got[n + 1][0], got[n + 1][1])]
        if n >= len(got) or got[n][0] != want:
            return n, [w[0] for w in got]
    return (None, None) if len(got) == len(expected) else (len(expected), [w[0] for w in got])


def check_pdf_lines(words, problems):
    lines = {}
    for w in words:
        top, bottom = lines.get(w[8], (w[3], w[4]))
        lines[w[8]] = (min(top, w[3]), max(bottom, w[4]))
    ordered = sorted(lines.items())
    for (key_a, (top_a, bottom_a)), (key_b, (top_b, bottom_b)) in zip(ordered, ordered[1:]):
        if key_a[0] == key_b[0] and top_b < bottom_a - 0.25:
            problems.append("pdf: page %d, lines %d and %d overlap by %.1f pt" %
                            (key_a[0] + 1, key_a[1] + 1, key_b[1] + 1, bottom_a - top_b))
    return len(ordered)


def pdf_characters(paragraphs, words):
    """Per paragraph, per character of its text: None for tabs and spaces, else (x0, x1,
    line, size) from the PDF's words, in order. None when the words are not the text's."""
    stream = []
    for w in words:
        t = w[0].replace("\u00ad", "")
        step = (w[2] - w[1]) / max(len(t), 1)
        for k, c in enumerate(t):
            stream.append((c, w[1] + k * step, w[1] + (k + 1) * step, w[8], w[6]))
    out, at = [], 0
    for para in paragraphs:
        chars = []
        for c in para["text"]:
            if c in " \t\u00ad\u00a0":
                chars.append(None)
                continue
            if at >= len(stream) or stream[at][0] != c:
                return None
            chars.append(stream[at][1:])
            at += 1
        out.append(chars)
    return out if at == len(stream) else None


# --- Chromium -------------------------------------------------------------------------

def html_characters(page, work, problems):
    source = open(page, encoding="utf-8").read()
    measured = page.replace(".html", ".measured.html")
    with open(measured, "w", encoding="utf-8") as out:
        out.write(source.replace("<head>\n", "<head>\n" + html_check.ERROR_PROBE, 1).replace(
            "</body>", MEASURE + "</body>", 1))
    dump = html_check.chromium("chromium", work, ["--dump-dom", "file://" + measured])
    problems += ["html: console: " + e for e in html_check.console_errors(dump.stderr)]
    m = re.search(r'<pre id="measurements">(.*?)</pre>', dump.stdout.decode("utf-8", errors="replace"), re.S)
    if not m:
        problems.append("html: the page wrote no measurements")
        return None
    data = json.loads(html.unescape(m.group(1)))
    problems += ["html: script error: " + e for e in data["errors"]]
    return data


def html_paragraph(chars_px, left_px):
    """Characters in pt from the page's left edge, with the rendered line of each."""
    out, line, prev = [], 0, None
    for ch in chars_px:
        if prev is not None and ch[1] < prev[1] - 1 and ch[2] > prev[2] + 1:
            line += 1
        prev = ch
        x0 = MARGIN_PT + (ch[1] - left_px) * PT_PER_PX
        x1 = MARGIN_PT + (ch[3] - left_px) * PT_PER_PX
        out.append(None if ch[0] in " \t\u00ad\u00a0" else (x0, x1, line, ch[2], ch[4]))
    return out


def check_html_lines(data, problems):
    bands = []
    for k, chars in enumerate(data["paragraphs"]):
        lines = {}
        for c in html_paragraph(chars, data["left"]):
            if c is None:
                continue
            top, bottom = lines.get(c[2], (c[3], c[4]))
            lines[c[2]] = (min(top, c[3]), max(bottom, c[4]))
        bands += [(top, bottom, k, n) for n, (top, bottom) in sorted(lines.items())]
    bands.sort()
    for a, b in zip(bands, bands[1:]):
        if b[0] < a[1] - 0.5:
            problems.append("html: paragraph %d line %d and paragraph %d line %d overlap by %.1f px" %
                            (a[2] + 1, a[3] + 1, b[2] + 1, b[3] + 1, a[1] - b[0]))
    return len(bands)


# --- the checks -------------------------------------------------------------------------

def check_tabs(fmt, k, para, chars, problems):
    if chars is None:
        return []
    indent_first = MARGIN_PT + para["indentFirst"] / 20
    indent_lines = MARGIN_PT + para["indentLines"] / 20
    found = landings(para, chars, lambda c: c[1] - c[0], indent_first, indent_lines)
    typed = ten_pitch(para)
    for n, (standing, landed, (stop, decimal), i, on_first_line) in enumerate(found):
        # On the first line the text before the tab ends where ten to the inch puts it, so
        # the tab reaches the stop the typist's did.
        if on_first_line and abs(standing - typed[i]) > TOLERANCE_PT:
            problems.append("%s: paragraph %d, tab %d: the text before it ends at %.1f pt, ten to the inch puts "
                            "it at %.1f pt" % (fmt, k + 1, n + 1, standing, typed[i]))
            stop, decimal = stop_reached(typed[i], para, para["stops"])
        if abs(landed - stop) > TOLERANCE_PT:
            problems.append("%s: paragraph %d, tab %d: from %.1f pt the text lands at %.1f pt, its %s stop is at "
                            "%.1f pt" % (fmt, k + 1, n + 1, standing, landed, "decimal" if decimal else "left", stop))
    return found


def check_centred(fmt, k, para, chars, problems):
    if para["alignment"] != 3 or chars is None:
        return
    lines = {}
    for c in chars:
        if c is not None:
            x0, x1 = lines.get(c[2], (c[0], c[1]))
            lines[c[2]] = (min(x0, c[0]), max(x1, c[1]))
    for n, (line, (x0, x1)) in enumerate(sorted(lines.items())):
        start = para["indentFirst"] if n == 0 else para["indentLines"]
        centre = MARGIN_PT + (start / 20 + TEXT_WIDTH_PT) / 2
        if abs((x0 + x1) / 2 - centre) > TOLERANCE_PT:
            problems.append("%s: paragraph %d, line %d centred at %.1f pt, not %.1f pt" %
                            (fmt, k + 1, n + 1, (x0 + x1) / 2, centre))


def check_pdfa(name, pdf, problems):
    meta = run(["pdfinfo", "-meta", pdf]).stdout.decode("utf-8", errors="replace")
    if not re.search(r"<pdfaid:part>2</pdfaid:part>|pdfaid:part=\"2\"", meta):
        problems.append("pdf: the XMP metadata does not say PDF/A part 2")
    if not re.search(r"<dc:title>.*?>%s<" % re.escape(name), meta, re.S):
        problems.append("pdf: the XMP title is not %r" % name)
    if name + ".iwp" not in meta:
        problems.append("pdf: the XMP metadata does not name the source %s.iwp" % name)
    fonts = run(["pdffonts", pdf]).stdout.decode(errors="replace").splitlines()[2:]
    if not fonts:
        problems.append("pdf: no fonts")
    for line in fonts:
        # name type... encoding emb sub uni object ID: emb is the fifth field from the end.
        if line.split()[-5] != "yes":
            problems.append("pdf: font not embedded: " + line)


def check_docx(docx_path, paragraphs, text_lines, extra, problems):
    import docx
    from docx.enum.text import WD_TAB_ALIGNMENT, WD_ALIGN_PARAGRAPH, WD_UNDERLINE
    document = docx.Document(docx_path)
    got = document.paragraphs
    expected_lines = [l for n, l in enumerate(text_lines) if n not in extra]
    if [p.text for p in got] != [l.replace("\u00ad", "") for l in [filter_view.markup_safe(x) for x in expected_lines]]:
        problems.append("docx: paragraphs differ from -f text: %r vs %r" %
                        ([p.text for p in got][:8], expected_lines[:8]))
        return
    if len(got) != len(paragraphs):
        problems.append("docx: %d paragraphs, the filter sent %d" % (len(got), len(paragraphs)))
        return
    for k, (p, para) in enumerate(zip(got, paragraphs)):
        where = "docx: paragraph %d" % (k + 1)
        fmt = p.paragraph_format
        # LibreOffice clears Word's default stop at half an inch where the paragraph has stops.
        stops = [(round(t.position / 635), t.alignment == WD_TAB_ALIGNMENT.DECIMAL) for t in fmt.tab_stops
                 if t.alignment != WD_TAB_ALIGNMENT.CLEAR]
        want = [(pos, dec) for pos, dec in para["stops"] if pos >= para["indentLines"]] if "\t" in para["text"] or stops else []
        if "\t" in para["text"] and stops != want:
            problems.append("%s: tab stops %s, the filter sent %s" % (where, stops, want))
        left = round((fmt.left_indent or 0) / 635)
        first = round((fmt.first_line_indent or 0) / 635)
        if (left, first) != (para["indentLines"], para["indentFirst"] - para["indentLines"]):
            problems.append("%s: indents %d, %d twips; the filter sent %d, %d" %
                            (where, left, first, para["indentLines"], para["indentFirst"] - para["indentLines"]))
        centred = fmt.alignment == WD_ALIGN_PARAGRAPH.CENTER
        if centred != (para["alignment"] == 3):
            problems.append("%s: alignment %s, the filter sent %d" % (where, fmt.alignment, para["alignment"]))
        attrs = []
        for r in p.runs:
            u = r.underline
            underline = "double" if u == WD_UNDERLINE.DOUBLE else "single" if u in (True, WD_UNDERLINE.SINGLE) else "none"
            position = "super" if r.font.superscript else "sub" if r.font.subscript else "none"
            attrs += [(bool(r.bold), underline, position)] * len(r.text)
        sent = [a for c, a in zip(para["text"], para["attributes"]) if c != "\u00ad"]
        if attrs != sent:
            n = filter_view.first_difference(attrs, sent)
            problems.append("%s: character %d has %s, the filter sent %s" %
                            (where, n + 1, attrs[n] if n < len(attrs) else None, sent[n] if n < len(sent) else None))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--iwpconv", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--inputs", nargs="+", required=True)
    args = ap.parse_args()
    work = os.path.abspath(args.work)
    args.inputs = [os.path.abspath(i) for i in args.inputs]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "home"))
    damaged = any("damaged" in os.path.basename(i) for i in args.inputs)
    # Each format in one run: one LibreOffice for all the documents.
    for fmt in ("pdf", "docx", "html", "text", "trace"):
        r = run([args.iwpconv, "-q", "-j", "1", "-f", fmt, "-d", os.path.join(work, fmt)] + args.inputs,
                ok=(1,) if damaged else (0,))
        if damaged and b"damaged:" not in r.stderr:
            raise RuntimeError("the damaged example was not reported as damaged")

    failed = 0
    for source in args.inputs:
        name = os.path.splitext(os.path.basename(source))[0]
        problems = []
        trace = os.path.join(work, "trace", name + ".trace")
        paragraphs = filter_view.paragraphs(trace)
        lines = filter_view.text_lines(os.path.join(work, "text", name + ".txt"))
        extra, _ = filter_view.lines_without_a_paragraph(trace)
        pdf = os.path.join(work, "pdf", name + ".pdf")

        check_pdfa(name, pdf, problems)
        words = pdf_words(pdf, work)
        text_words = [w for w in filter_view.markup_safe(" ".join(lines).replace("\u00ad", "")).split()]
        n, got = same_words(reader_words(words), text_words)
        if n is not None:
            problems.append("pdf: word %d is %r, -f text has %r" % (n + 1, got[n:n + 3], text_words[n:n + 3]))
        pdf_lines = check_pdf_lines(words, problems)
        pdf_chars = pdf_characters(paragraphs, words)
        if pdf_chars is None:
            problems.append("pdf: its characters do not follow the filter's paragraphs")
            pdf_chars = [None] * len(paragraphs)

        data = html_characters(os.path.join(work, "html", name + ".html"), work, problems)
        html_lines, html_chars = 0, [None] * len(paragraphs)
        if data is not None:
            html_lines = check_html_lines(data, problems)
            if len(data["paragraphs"]) == len(paragraphs):
                html_chars = [html_paragraph(c, data["left"]) for c in data["paragraphs"]]
            else:
                problems.append("html: %d paragraphs, the filter sent %d" % (len(data["paragraphs"]), len(paragraphs)))

        tabs = 0
        for k, para in enumerate(paragraphs):
            in_pdf = check_tabs("pdf", k, para, pdf_chars[k], problems)
            in_html = check_tabs("html", k, para, html_chars[k], problems)
            check_centred("pdf", k, para, pdf_chars[k], problems)
            check_centred("html", k, para, html_chars[k], problems)
            # Both formats break the paragraph's lines at the same places.
            if pdf_chars[k] is not None and html_chars[k] is not None:
                breaks = [line_breaks(c) for c in (pdf_chars[k], html_chars[k])]
                if breaks[0] != breaks[1]:
                    problems.append("paragraph %d: its lines start at characters %s in the PDF, %s in the HTML" %
                                    (k + 1, breaks[0], breaks[1]))
            # The formats agree where both measured the same tab from the same place.
            for n, (a, b) in enumerate(zip(in_pdf, in_html)):
                tabs += 1
                if abs(a[1] - b[1]) > TOLERANCE_PT:
                    problems.append("paragraph %d, tab %d: the text lands at %.1f pt in the PDF, %.1f pt in the HTML" %
                                    (k + 1, n + 1, a[1], b[1]))

        check_docx(os.path.join(work, "docx", name + ".docx"), paragraphs, lines, extra, problems)

        for p in problems:
            print("page_check: %s: %s" % (name, p), file=sys.stderr)
        print("%s: %d paragraphs, %d PDF lines, %d HTML lines, %d tabs in both; %d problems" %
              (name, len(paragraphs), pdf_lines, html_lines, tabs, len(problems)))
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

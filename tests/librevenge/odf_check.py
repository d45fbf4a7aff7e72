#!/usr/bin/env python3
"""Checks in LibreOffice the .odt and .fodt that iwpconv writes for one document: it
opens both headless, converts them to text and compares that with `iwpconv -f text`
paragraph for paragraph, then re-saves them as .odt and as .docx and checks in the
re-saved XML that every paragraph keeps the alignment, indents, line spacing and tab
stops (positions and decimal kind), and every character the attributes, that the filter
sent.

    odf_check.py --iwpconv IWPCONV --input FILE.iwp --work DIR [--charset NAME] [--damaged]

What the filter sent is read from `iwpconv -f trace` (filter_view.py), so the comparison
is with the filter's own host calls, not with the writers under test."""

import os
import re
import subprocess
import sys
import zipfile
import xml.etree.ElementTree as ET

import filter_view

NS = {
    "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
    "style": "urn:oasis:names:tc:opendocument:xmlns:style:1.0",
    "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
    "fo": "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0",
}
TOLERANCE_IN = 0.002


def q(name):
    prefix, local = name.split(":")
    return "{%s}%s" % (NS[prefix], local)


def inches(value):
    """A length such as '1in', '-2.54cm', '12pt' in inches; None when absent."""
    if value is None:
        return None
    m = re.fullmatch(r"(-?[0-9.]+)(in|cm|mm|pt|pc)?", value.strip())
    if not m:
        raise ValueError("not a length: %r" % value)
    n = float(m.group(1))
    return n * {"in": 1, "cm": 1 / 2.54, "mm": 1 / 25.4, "pt": 1 / 72, "pc": 1 / 6, None: 1}[m.group(2)]


def percent(value):
    """A line height such as '200%' or '200.0000%' as a number; None when absent."""
    if value is None or not value.endswith("%"):
        return value
    return round(float(value[:-1]), 3)


class Styles:
    """Paragraph and text styles by name, with their parents, from any number of trees."""

    def __init__(self, roots):
        self.styles = {}
        for root in roots:
            for st in root.iter(q("style:style")):
                self.styles[(st.get(q("style:family")), st.get(q("style:name")))] = st

    def chain(self, family, name):
        seen = []
        while name and (family, name) in self.styles and len(seen) < 20:
            st = self.styles[(family, name)]
            seen.append(st)
            name = st.get(q("style:parent-style-name"))
        return seen  # nearest first

    def prop(self, family, name, element, attribute):
        for st in self.chain(family, name):
            el = st.find(q(element))
            if el is not None and el.get(q(attribute)) is not None:
                return el.get(q(attribute))
        return None

    def tab_stops(self, name):
        for st in self.chain("paragraph", name):
            pp = st.find(q("style:paragraph-properties"))
            if pp is not None and pp.find(q("style:tab-stops")) is not None:
                return [(inches(t.get(q("style:position"))), t.get(q("style:type"), "left"), t.get(q("style:char")))
                        for t in pp.find(q("style:tab-stops")).findall(q("style:tab-stop"))]
        return []


def text_attributes(styles, family, name, inherited):
    """(bold, underline, position) of a style, over what it inherits."""
    bold, underline, position = inherited
    for st in reversed(styles.chain(family, name)):
        tp = st.find(q("style:text-properties"))
        if tp is None:
            continue
        if tp.get(q("fo:font-weight")) is not None:
            bold = tp.get(q("fo:font-weight")) == "bold"
        style = tp.get(q("style:text-underline-style"))
        if style is not None:
            underline = "none" if style == "none" else "single"
        if underline != "none" and tp.get(q("style:text-underline-type")) == "double":
            underline = "double"
        if tp.get(q("style:text-position")) is not None:
            v = tp.get(q("style:text-position")).split()[0]
            position = "super" if v == "super" else "sub" if v == "sub" else \
                "none" if v in ("0%", "0") else ("super" if not v.startswith("-") else "sub")
    return bold, underline, position


def paragraphs_of(content_root, styles):
    out = []
    body = content_root.find(q("office:body")).find(q("office:text"))
    for p in body.iter():
        if p.tag not in (q("text:p"), q("text:h")):
            continue
        name = p.get(q("text:style-name"))
        base = text_attributes(styles, "paragraph", name, (False, "none", "none"))
        chars = []  # (character, attributes)

        def walk(el, attrs):
            if el.text:
                chars.extend((c, attrs) for c in el.text)
            for child in el:
                if child.tag == q("text:span"):
                    walk(child, text_attributes(styles, "text", child.get(q("text:style-name")), attrs))
                elif child.tag == q("text:tab"):
                    chars.append(("\t", attrs))
                elif child.tag == q("text:s"):
                    chars.extend((" ", attrs) for _ in range(int(child.get(q("text:c"), "1"))))
                elif child.tag == q("text:line-break"):
                    chars.append(("\n", attrs))
                else:
                    walk(child, attrs)
                if child.tail:
                    chars.extend((c, attrs) for c in child.tail)

        walk(p, base)
        align = styles.prop("paragraph", name, "style:paragraph-properties", "fo:text-align") or "start"
        out.append({
            "text": "".join(c for c, _ in chars),
            "attributes": [a for _, a in chars],
            "align": {"start": "left", "left": "left", "center": "center"}.get(align, align),
            "margin": inches(styles.prop("paragraph", name, "style:paragraph-properties", "fo:margin-left")) or 0.0,
            "indent": inches(styles.prop("paragraph", name, "style:paragraph-properties", "fo:text-indent")) or 0.0,
            "lineHeight": percent(styles.prop("paragraph", name, "style:paragraph-properties", "fo:line-height")),
            "atLeast": styles.prop("paragraph", name, "style:paragraph-properties", "style:line-height-at-least"),
            "stops": styles.tab_stops(name),
        })
    return out


W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"


def read_docx(path):
    """The paragraphs of a .docx: text, alignment, indents and stops in twips, and the
    attributes of every character from its run's direct formatting."""
    with zipfile.ZipFile(path) as z:
        root = ET.fromstring(z.read("word/document.xml"))
    out = []
    for p in root.iter(W + "p"):
        ppr = p.find(W + "pPr")
        jc = ppr.find(W + "jc") if ppr is not None else None
        ind = ppr.find(W + "ind") if ppr is not None else None
        tabs = ppr.find(W + "tabs") if ppr is not None else None

        def ind_value(*names):
            for n in names:
                if ind is not None and ind.get(W + n) is not None:
                    return int(ind.get(W + n))
            return 0

        start = ind_value("start", "left")
        first = start - ind_value("hanging") + ind_value("firstLine")
        stops = [(int(t.get(W + "pos")), t.get(W + "val") == "decimal")
                 for t in (tabs.findall(W + "tab") if tabs is not None else []) if t.get(W + "val") != "clear"]
        chars = []
        for r in p.iter(W + "r"):
            rpr = r.find(W + "rPr")

            def flag(name):
                el = rpr.find(W + name) if rpr is not None else None
                return el is not None and el.get(W + "val") not in ("false", "0", "none")

            u = rpr.find(W + "u") if rpr is not None else None
            underline = "none" if u is None or u.get(W + "val") in (None, "none") else \
                "double" if u.get(W + "val") == "double" else "single"
            va = rpr.find(W + "vertAlign") if rpr is not None else None
            position = {"superscript": "super", "subscript": "sub"}.get(va.get(W + "val") if va is not None else "", "none")
            attrs = (flag("b"), underline, position)
            for child in r:
                if child.tag == W + "t":
                    chars.extend((c, attrs) for c in (child.text or ""))
                elif child.tag == W + "tab":
                    chars.append(("\t", attrs))
                elif child.tag == W + "softHyphen":
                    chars.append(("\u00ad", attrs))
                elif child.tag == W + "br":
                    chars.append(("\n", attrs))
        spacing = ppr.find(W + "spacing") if ppr is not None else None
        line = spacing.get(W + "line") if spacing is not None else None
        rule = spacing.get(W + "lineRule", "auto") if spacing is not None else "auto"
        out.append({
            "text": "".join(c for c, _ in chars),
            "attributes": [a for _, a in chars],
            "align": "center" if jc is not None and jc.get(W + "val") == "center" else "left",
            "indentLines": start, "indentFirst": first, "stops": stops,
            "lineSpacing": (int(line) if line is not None else 240) if rule == "auto" else "%s %s" % (rule, line),
        })
    return out


def compare_docx(where, layout, got, problems):
    """A .docx re-saved from our document against what the filter sent, in Word's own
    measure: twips from the page margin, line spacing in 240ths of a line."""
    if len(got) != len(layout):
        problems.add(where, "%d paragraphs, the filter sent %d" % (len(got), len(layout)))
        return
    for k, (f, g) in enumerate(zip(layout, got)):
        at = "%s paragraph %d" % (where, k + 1)
        if g["text"] != f["text"]:
            problems.add(at, "text %r, the filter sent %r" % (g["text"], f["text"]))
            continue
        if g["align"] != ("center" if f["alignment"] == 3 else "left"):
            problems.add(at, "alignment %s, the filter sent %d" % (g["align"], f["alignment"]))
        if abs(g["indentLines"] - f["indentLines"]) > 2 or abs(g["indentFirst"] - f["indentFirst"]) > 2:
            problems.add(at, "indents %d %d, the filter sent %d %d" %
                         (g["indentLines"], g["indentFirst"], f["indentLines"], f["indentFirst"]))
        # Below single spacing: at least one line of the 12 pt font.
        spacing = f["lineSpacing"] if f["lineSpacing"] >= 240 else "atLeast 240"
        if g["lineSpacing"] != spacing:
            problems.add(at, "line spacing %s, the filter sent %d twips" % (g["lineSpacing"], f["lineSpacing"]))
        stops = [(pos, decimal) for pos, decimal in f["stops"] if pos >= f["indentLines"]]
        if len(stops) != len(g["stops"]) or any(abs(a[0] - b[0]) > 2 or a[1] != b[1] for a, b in zip(stops, g["stops"])):
            problems.add(at, "tab stops %s, the filter sent %s" % (g["stops"], stops))
        compare_attributes(at, f, g, problems)


def compare_attributes(at, sent, got, problems):
    if got["attributes"] != sent["attributes"]:
        first = filter_view.first_difference(sent["attributes"], got["attributes"])
        problems.add(at, "character %d (%r) has %s, the filter sent %s" %
                     (first, sent["text"][first], got["attributes"][first], sent["attributes"][first]))


def read_odf(path):
    if zipfile.is_zipfile(path):
        with zipfile.ZipFile(path) as z:
            content = ET.fromstring(z.read("content.xml"))
            styles = ET.fromstring(z.read("styles.xml"))
        return paragraphs_of(content, Styles([styles, content]))
    root = ET.parse(path).getroot()
    return paragraphs_of(root, Styles([root]))


class Problems:
    def __init__(self):
        self.items = []

    def add(self, where, what):
        self.items.append("%s: %s" % (where, what))


def near(a, b):
    return abs(a - b) <= TOLERANCE_IN


def compare_with_filter(where, layout, got, problems):
    """An ODF reading (ours, or LibreOffice's re-saved one) against what the filter sent."""
    if len(layout) != len(got):
        problems.add(where, "%d paragraphs, the filter sent %d" % (len(got), len(layout)))
        return
    for k, (f, g) in enumerate(zip(layout, got)):
        at = "%s paragraph %d" % (where, k + 1)
        if g["text"] != f["text"]:
            problems.add(at, "text %r, the filter sent %r" % (g["text"], f["text"]))
            continue
        align = "center" if f["alignment"] == 3 else "left"
        if g["align"] != align:
            problems.add(at, "alignment %s, the filter sent %s" % (g["align"], align))
        margin, indent = f["indentLines"] / 1440, (f["indentFirst"] - f["indentLines"]) / 1440
        if not near(g["margin"], margin) or not near(g["indent"], indent):
            problems.add(at, "indents %.4f %.4f, the filter sent %.4f %.4f" % (g["margin"], g["indent"], margin, indent))
        # Single spacing and more as a share of single; less as a line at least as tall as
        # the 12 pt font.
        if f["lineSpacing"] >= 240:
            if g["lineHeight"] != round(100 * f["lineSpacing"] / 240, 3):
                problems.add(at, "line height %s%%, the filter sent %d twips" % (g["lineHeight"], f["lineSpacing"]))
        elif g["lineHeight"] is not None or g["atLeast"] is None or not near(inches(g["atLeast"]), 12 / 72):
            problems.add(at, "line height %s%%, at least %s; the filter sent %d twips" %
                         (g["lineHeight"], g["atLeast"], f["lineSpacing"]))
        # libodfgen writes no stop left of the paragraph's margin (a negative position).
        stops = [((pos - f["indentLines"]) / 1440, decimal) for pos, decimal in f["stops"] if pos >= f["indentLines"]]
        got_stops = [(s[0], s[1] == "char" and s[2] == ".") for s in g["stops"]]
        if len(stops) != len(got_stops) or any(not near(a[0], b[0]) or a[1] != b[1] for a, b in zip(stops, got_stops)):
            problems.add(at, "tab stops %s, the filter sent %s" % (got_stops, stops))
        compare_attributes(at, f, g, problems)


def soffice(work, args, timeout=180):
    env = dict(os.environ, HOME=os.path.join(work, "home"))
    profile = "file://" + os.path.join(work, "profile")
    cmd = ["soffice", "-env:UserInstallation=" + profile, "--headless", "--norestore"] + args
    result = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
    if result.returncode != 0:
        raise RuntimeError("soffice failed (%d): %s" % (result.returncode, result.stdout.decode(errors="replace")))


def main():
    ap = filter_view.check_arguments()
    ap.add_argument("--charset", default="latin1")
    args = ap.parse_args()

    name, work = filter_view.fresh_work(args.work, args.input)
    problems = Problems()

    def convert(fmt, ext):
        return filter_view.convert(args.iwpconv, fmt, args.input, os.path.join(work, name + ext), args.charset,
                                   args.damaged)

    # The converter's text, as the document formats show its characters; and what the
    # filter sent, from the converter's trace.
    text = [filter_view.markup_safe(line) for line in filter_view.text_lines(convert("text", ".txt"))]
    trace = convert("trace", ".trace")
    layout = filter_view.paragraphs(trace, args.charset)
    # A paragraph per line, but for a blank line between streams that ends no paragraph.
    extra, expected_lines = filter_view.lines_without_a_paragraph(trace)
    if expected_lines != len(text):
        problems.add("text", "%d lines, the filter's calls give %d" % (len(text), expected_lines))
    text = [line for k, line in enumerate(text) if k not in extra]

    for fmt in ("odt", "fodt"):
        ours = convert(fmt, "." + fmt)
        compare_with_filter(fmt, layout, read_odf(ours), problems)

        # Opened and converted to text by LibreOffice: the converter's text, paragraph
        # for paragraph.
        txt_dir = os.path.join(work, "txt-" + fmt)
        soffice(work, ["--convert-to", "txt:Text (encoded):UTF8", "--outdir", txt_dir, ours])
        txt_path = os.path.join(txt_dir, name + ".txt")
        if not os.path.exists(txt_path):
            problems.add(fmt, "LibreOffice wrote no text")
        else:
            raw = open(txt_path, encoding="utf-8-sig").read().replace("\r\n", "\n")
            lines = raw.split("\n")
            if lines and lines[-1] == "":
                lines.pop()
            if lines != text:
                first = filter_view.first_difference(lines, text)
                problems.add(fmt + " as text", "differs from iwpconv's text at paragraph %d: %r against %r (%d and %d paragraphs)"
                             % (first + 1, lines[first] if first < len(lines) else None,
                                text[first] if first < len(text) else None, len(lines), len(text)))

        # Re-saved by LibreOffice as .odt and as .docx: layout and attributes kept, read
        # in the re-saved XML.
        resaved_dir = os.path.join(work, "resaved-" + fmt)
        soffice(work, ["--convert-to", "odt", "--outdir", resaved_dir, ours])
        resaved = os.path.join(resaved_dir, name + ".odt")
        if not os.path.exists(resaved):
            problems.add(fmt, "LibreOffice did not re-save the document")
        else:
            compare_with_filter(fmt + " re-saved", layout, read_odf(resaved), problems)

        docx_dir = os.path.join(work, "docx-" + fmt)
        soffice(work, ["--convert-to", "docx", "--outdir", docx_dir, ours])
        docx = os.path.join(docx_dir, name + ".docx")
        if not os.path.exists(docx):
            problems.add(fmt, "LibreOffice did not save the document as .docx")
        else:
            compare_docx(fmt + " as docx", layout, read_docx(docx), problems)

    for p in problems.items:
        print("odf_check: %s: %s" % (name, p), file=sys.stderr)
    print("%s: %d paragraphs (%d lines of text) checked in odt and fodt, read, re-saved as odt and docx; %d problems"
          % (name, len(layout), len(text), len(problems.items)))
    return 1 if problems.items else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Checks the HTML that iwpconv writes for one document, in headless
Chromium: the page renders to a PNG, no script error or console error occurs, and the
paragraphs sit where the filter put them, by positions read through the page's DOM:

  - a centred paragraph's lines are centred in the text area;
  - an indented paragraph's first line starts at its first-line indent and its later
    lines at its indent;
  - on a first line, the text after each tab starts at the tab stop it reaches (for a
    decimal stop: the full stop sits there).

    html_check.py --iwpconv IWPCONV --input FILE.iwp --work DIR [--chromium PATH] [--damaged]

The page is `iwpconv -f html` of the document; the expected layout is what the filter
sent, read from `iwpconv -f trace` (filter_view.py)."""

import html
import json
import os
import re
import subprocess
import sys

import filter_view

TOLERANCE_PX = 2.0
PX_PER_TWIP = 96 / 1440

# Injected into a copy of the page: the first collects errors before anything else runs;
# the second, after the page's own script, writes every character's box into the DOM.
ERROR_PROBE = """<script>
window.__errors = [];
window.addEventListener('error', function (e) { window.__errors.push(String(e.message)); });
(function () { var original = console.error;
  console.error = function () { window.__errors.push(Array.prototype.join.call(arguments, ' '));
                                return original.apply(console, arguments); }; })();
</script>
"""
MEASURE = """<script>
(function () {
  var page = document.querySelector('.page'), style = getComputedStyle(page), box = page.getBoundingClientRect();
  var left = box.left + parseFloat(style.paddingLeft), right = box.right - parseFloat(style.paddingRight);
  var paragraphs = [];
  document.querySelectorAll('p').forEach(function (p) {
    var chars = [], walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT), n;
    while ((n = walker.nextNode())) {
      var isTab = n.parentNode.classList && n.parentNode.classList.contains('tab');
      for (var i = 0; i < n.data.length; i++) {
        var r = document.createRange(); r.setStart(n, i); r.setEnd(n, i + 1);
        var b = r.getBoundingClientRect();
        chars.push([isTab ? '\\t' : n.data[i], b.left, b.top, b.right]);
      }
    }
    paragraphs.push(chars);
  });
  var out = document.createElement('pre');
  out.id = 'measurements';
  out.textContent = JSON.stringify({left: left, right: right, errors: window.__errors, paragraphs: paragraphs});
  document.body.appendChild(out);
})();
</script>
"""


def chromium(binary, work, args, timeout=120):
    cmd = [binary, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--hide-scrollbars",
           "--user-data-dir=" + os.path.join(work, "profile"), "--window-size=1000,1600",
           "--enable-logging=stderr", "--v=0"] + args
    env = dict(os.environ, HOME=os.path.join(work, "home"))
    return subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)


def console_errors(stderr):
    """Console messages at error level and uncaught errors, from Chromium's log."""
    found = []
    for line in stderr.decode(errors="replace").splitlines():
        if "CONSOLE" in line and ("ERROR" in line.split("CONSOLE")[0] or "Uncaught" in line):
            found.append(line.strip())
    return found


def lines_of(chars):
    """The characters grouped into rendered lines: a line ends where the next character
    lies to the left of the one before it and lower down (a raised or lowered character
    in mid-line moves only up or down)."""
    lines = []
    for ch in chars:
        if lines and not (ch[1] < lines[-1][-1][1] - 1 and ch[2] > lines[-1][-1][2] + 1):
            lines[-1].append(ch)
        else:
            lines.append([ch])
    return lines


def check_paragraph(where, expected, chars, left, right, problems):
    text = "".join(c[0] for c in chars)
    if text != expected["text"]:
        problems.append("%s: text %r, the filter sent %r" % (where, text, expected["text"]))
        return
    visible = [c for c in chars if c[0] not in " \t\u00ad"]
    if not visible:
        return
    lines = [[c for c in line if c[0] not in " \t\u00ad"] for line in lines_of(chars)]
    lines = [line for line in lines if line]
    if expected["alignment"] == 3:
        centre = (left + right) / 2
        for k, line in enumerate(lines):
            mid = (line[0][1] + line[-1][3]) / 2
            if abs(mid - centre) > TOLERANCE_PX + 4:  # a line's trailing space may shift it by half a space
                problems.append("%s: line %d centred at %.1fpx, the text area's centre is %.1fpx" % (where, k + 1, mid, centre))
        return
    first = left + expected["indentFirst"] * PX_PER_TWIP
    later = left + expected["indentLines"] * PX_PER_TWIP
    first_char = chars[0]
    if abs(first_char[1] - first) > TOLERANCE_PX and chars[0][0] != "\t":
        problems.append("%s: first line starts at %.1fpx, expected %.1fpx" % (where, first_char[1], first))
    for k, line in enumerate(lines_of(chars)[1:], start=2):
        if abs(line[0][1] - later) > TOLERANCE_PX:
            problems.append("%s: line %d starts at %.1fpx, expected %.1fpx" % (where, k, line[0][1], later))
    # Tabs on the first line: the next character at the stop reached.
    stops = [(left + pos * PX_PER_TWIP, decimal) for pos, decimal in expected["stops"]]
    first_line = lines_of(chars)[0]
    for i, ch in enumerate(first_line):
        if ch[0] != "\t" or i + 1 >= len(first_line):
            continue
        # The tab begins where the text before it ends.
        start = first_line[i - 1][3] if i > 0 else left + expected["indentFirst"] * PX_PER_TWIP
        stop = next((s for s in stops if s[0] > start + 0.5), None)
        if stop is None:
            continue
        if stop[1]:
            rest = first_line[i + 1:]
            dot = next((c for c in rest if c[0] == "." or c[0] == "\t"), None)
            if dot is not None and dot[0] == "." and abs(dot[1] - stop[0]) > TOLERANCE_PX:
                problems.append("%s: decimal point at %.1fpx, its stop at %.1fpx" % (where, dot[1], stop[0]))
        elif abs(first_line[i + 1][1] - stop[0]) > TOLERANCE_PX:
            problems.append("%s: text after a tab at %.1fpx, its stop at %.1fpx" % (where, first_line[i + 1][1], stop[0]))


def main():
    ap = filter_view.check_arguments()
    ap.add_argument("--chromium", default="chromium")
    args = ap.parse_args()

    name, work = filter_view.fresh_work(args.work, args.input)
    problems = []

    page = filter_view.convert(args.iwpconv, "html", args.input, os.path.join(work, name + ".html"), damaged=args.damaged)
    trace = filter_view.convert(args.iwpconv, "trace", args.input, os.path.join(work, name + ".trace"),
                                damaged=args.damaged)
    layout = filter_view.paragraphs(trace)

    png = os.path.join(work, name + ".png")
    shot = chromium(args.chromium, work, ["--screenshot=" + png, "file://" + page])
    problems += ["console: " + e for e in console_errors(shot.stderr)]
    if shot.returncode != 0 or not os.path.exists(png) or os.path.getsize(png) < 2000:
        problems.append("no screenshot (status %d)" % shot.returncode)
    elif open(png, "rb").read(8) != b"\x89PNG\r\n\x1a\n":
        problems.append("the screenshot is not a PNG")

    source = open(page, encoding="utf-8").read()
    measured_page = os.path.join(work, name + ".measured.html")
    with open(measured_page, "w", encoding="utf-8") as out:
        out.write(source.replace("<head>\n", "<head>\n" + ERROR_PROBE, 1).replace("</body>", MEASURE + "</body>", 1))
    dump = chromium(args.chromium, work, ["--dump-dom", "file://" + measured_page])
    problems += ["console: " + e for e in console_errors(dump.stderr)]
    m = re.search(r'<pre id="measurements">(.*?)</pre>', dump.stdout.decode("utf-8", errors="replace"), re.S)
    if not m:
        problems.append("the page wrote no measurements (status %d)" % dump.returncode)
    else:
        data = json.loads(html.unescape(m.group(1)))
        problems += ["script error: " + e for e in data["errors"]]
        if len(data["paragraphs"]) != len(layout):
            problems.append("%d paragraphs on the page, the filter sent %d" % (len(data["paragraphs"]), len(layout)))
        else:
            for k, (expected, chars) in enumerate(zip(layout, data["paragraphs"])):
                check_paragraph("paragraph %d" % (k + 1), expected, chars, data["left"], data["right"], problems)

    for p in problems:
        print("html_check: %s: %s" % (name, p), file=sys.stderr)
    print("%s: %d paragraphs checked in Chromium; %d problems" % (name, len(layout), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

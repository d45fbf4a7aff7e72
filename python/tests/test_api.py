"""iwpfilter as a Python program uses it, against iwpconv, the program people run: the
same bytes for every format, the same description, the paragraphs of its trace, and the
errors a pipeline must tell apart."""

import concurrent.futures
import errno
import gc
import io
import json
import os
import subprocess
import sys
import threading
import weakref

import pytest

import iwpfilter
from conftest import EXAMPLES, SOURCE_DIR, program

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "librevenge"))
import filter_view  # noqa: E402  the trace read into paragraphs, as the document checks read it


def relative(root, path):
    return os.path.splitext(os.path.relpath(path, root))[0]


def read(path):
    with open(path, "rb") as f:
        return f.read()


SOURCES = {
    "path": lambda path: path,
    "pathlike": lambda path: __import__("pathlib").Path(path),
    "bytes": read,
    "file object": lambda path: open(path, "rb"),
    "unseekable file object": lambda path: io.BufferedReader(io.BytesIO(read(path))),
}


@pytest.mark.parametrize("kind", ["path", "bytes", "file object"])
def test_every_format_gives_the_bytes_of_iwpconv(corpus, reference, kind):
    root, paths = corpus
    for fmt in iwpfilter.formats():
        expected = reference(fmt)
        for path in paths:
            source = SOURCES[kind](path)
            # Bytes carry no name: the one iwpconv's outputs give is passed.
            named = {"name": os.path.basename(path)} if kind == "bytes" else {}
            got = iwpfilter.convert(source, format=fmt, **named)
            assert got == expected[relative(root, path)], (fmt, path)


@pytest.mark.parametrize("fmt", ["text", "html", "trace"])
def test_cp437_gives_the_bytes_of_iwpconv(corpus, reference, fmt):
    root, paths = corpus
    expected = reference(fmt, "cp437")
    for path in paths:
        assert iwpfilter.convert(path, format=fmt, charset="cp437") == expected[relative(root, path)], path


@pytest.mark.parametrize("kind", list(SOURCES))
def test_every_kind_of_source_and_destination(tmp_path, kind):
    path = os.path.join(EXAMPLES, "memo.iwp")
    expected = iwpfilter.convert(path, format="odt")
    assert iwpfilter.is_wang_iwp(SOURCES[kind](path))
    # The name the output gives as its source, which bytes and an unnamed file object lack.
    assert iwpfilter.convert(SOURCES[kind](path), format="odt", name="memo.iwp") == expected
    dest = tmp_path / "memo.odt"
    dest.write_bytes(b"an older output")
    assert iwpfilter.convert(SOURCES[kind](path), dest, format="odt", name="memo.iwp") is None
    assert dest.read_bytes() == expected
    assert os.listdir(tmp_path) == ["memo.odt"]  # no temporary file left beside it
    out = io.BytesIO()
    iwpfilter.convert(SOURCES[kind](path), out, format="odt", name="memo.iwp")
    assert out.getvalue() == expected
    with iwpfilter.open(SOURCES[kind](path)) as doc:
        assert doc.text() == read(os.path.join(EXAMPLES, "memo.txt")).decode("utf-8")


def test_info_gives_the_fields_of_iwpconv_info_json(iwpconv, corpus):
    _, paths = corpus
    result = subprocess.run([iwpconv, "info", "--json"] + paths, stdout=subprocess.PIPE, check=True)
    lines = result.stdout.decode("utf-8").splitlines()
    assert len(lines) == len(paths)
    for path, line in zip(paths, lines):
        assert iwpfilter.info(path) == json.loads(line), path
    # From bytes the fields are the same, only without a file name.
    expected = json.loads(lines[0])
    assert iwpfilter.info(read(paths[0])) == dict(expected, file=None)


def test_paragraphs_agree_with_the_trace(iwpconv, corpus, reference, work):
    root, paths = corpus
    traces = os.path.join(work, "iwpconv", "trace-latin1")
    reference("trace")
    checked = 0
    for path in paths:
        expected = filter_view.paragraphs(os.path.join(traces, relative(root, path) + ".trace"))
        with iwpfilter.open(path) as doc:
            got = list(doc.paragraphs())
        assert len(got) == len(expected), path
        for k, (p, e) in enumerate(zip(got, expected)):
            where = (path, k)
            assert filter_view.markup_safe(p.text) == e["text"], where
            assert (p.alignment, p.indent_left, p.indent_first_line, p.line_spacing) == \
                (e["alignment"], e["indentLines"], e["indentFirst"], e["lineSpacing"]), where
            assert [(s.position, s.kind == iwpfilter.TabKind.DECIMAL) for s in p.tab_stops] == e["stops"], where
            assert attributes_per_character(p) == e["attributes"], where
            assert not p.continued
            checked += 1
    assert checked > 2000


def attributes_per_character(p):
    """The runs as filter_view gives attributes: (bold, underline, position) per character."""
    per = [frozenset()] * len(p.text)
    for run in p.runs:
        assert 0 <= run.start < run.end <= len(p.text) and run.attributes
        per[run.start:run.end] = [run.attributes] * (run.end - run.start)
    return [("bold" in a,
             "double" if "double_underline" in a else "single" if "underline" in a else "none",
             "super" if "superscript" in a else "sub" if "subscript" in a else "none") for a in per]


def test_paragraphs_know_their_stream():
    with iwpfilter.open(os.path.join(EXAMPLES, "two_streams.iwp")) as doc:
        streams = [p.stream for p in doc.paragraphs()]
        assert len(doc.streams) == 2
    assert streams == sorted(streams) and set(streams) == {0, 1}


def test_a_paragraph_loop_may_stop_early():
    with iwpfilter.open(os.path.join(EXAMPLES, "letter.iwp")) as doc:
        for _ in range(50):
            paragraphs = doc.paragraphs()
            first = next(paragraphs)
            paragraphs.close()  # the conversion thread stops and is joined
            assert first.text == "NORTHERN COUNTIES RECORD SOCIETY"
        abandoned = doc.paragraphs()
        next(abandoned)
        del abandoned
        gc.collect()
        assert len(list(doc.paragraphs())) == 20


def test_a_damaged_document_gives_its_text_and_its_warnings(iwpconv, tmp_path):
    damaged = os.path.join(EXAMPLES, "damaged.iwp")
    no_text = str(tmp_path / "no-text.iwp")
    subprocess.run([os.environ["IWP_MAKE_CLI_DOCUMENTS"], "no-text", no_text], check=True)
    for path, status in ((damaged, 1), (no_text, 0)):
        result = subprocess.run([iwpconv, "-q", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        assert result.returncode == status
        # iwpconv's warnings, as its manifest lists them.
        warned = [line.split(": ", 2)[2] for line in result.stderr.decode().splitlines()]
        warned = [w.removeprefix("warning: ").removesuffix("; converted as far as it goes") for w in warned]
        with iwpfilter.open(path) as doc:
            assert doc.text().encode("utf-8") == result.stdout
            assert doc.warnings == warned and warned
        assert iwpfilter.info(path)["problems"] == [w.removeprefix("damaged: ") for w in warned
                                                    if w.startswith("damaged: ")]
    with iwpfilter.open(os.path.join(EXAMPLES, "letter.iwp")) as doc:
        assert doc.warnings == []


def foreign_documents(tmp_path):
    text = b"Minutes of the meeting of the records committee.\n" * 60
    noise = bytes((k * 7919) % 251 for k in range(5000))
    no_streams = bytearray(noise)
    no_streams[256:258] = b"\0\0"
    empty = tmp_path / "empty"
    empty.write_bytes(b"")
    return {"text": text, "noise": noise, "header without streams": bytes(no_streams), "empty bytes": b"",
            "empty file": str(empty)}


def test_a_file_that_is_not_wang_iwp_raises_not_wang_iwp(iwpconv, tmp_path):
    for name, source in foreign_documents(tmp_path).items():
        assert iwpfilter.is_wang_iwp(source) is False, name
        for call in (iwpfilter.convert, iwpfilter.info, iwpfilter.open):
            with pytest.raises(iwpfilter.NotWangIwp) as raised:
                call(source)
            assert isinstance(raised.value, iwpfilter.Error)
            assert "not a Wang IWP document" in str(raised.value) or "empty" in str(raised.value)
    # force_format converts it anyway, as iwpconv --force-format does.
    path = tmp_path / "notes.txt"
    path.write_bytes(foreign_documents(tmp_path)["header without streams"])
    for fmt in ("text", "trace"):
        expected = subprocess.run([iwpconv, "-q", "--force-format", "-f", fmt, str(path)], stdout=subprocess.PIPE)
        assert iwpfilter.convert(str(path), format=fmt, force_format=True) == expected.stdout


def test_what_cannot_be_read_raises_read_error(tmp_path):
    missing = str(tmp_path / "missing.iwp")
    for source, code in ((missing, errno.ENOENT), (str(tmp_path), errno.EISDIR)):
        for call in (iwpfilter.convert, iwpfilter.is_wang_iwp, iwpfilter.open):
            with pytest.raises(iwpfilter.ReadError) as raised:
                call(source)
            assert raised.value.errno == code and raised.value.filename == source
            assert isinstance(raised.value, OSError) and isinstance(raised.value, iwpfilter.Error)
    # A name in a legacy encoding (bytes are a document, so the name is given as Python
    # decodes it) names the same file, in the error too.
    legacy = os.path.join(os.fsencode(tmp_path), b"caf\xe9.iwp")
    with pytest.raises(iwpfilter.ReadError) as raised:
        iwpfilter.convert(os.fsdecode(legacy))
    assert os.fsencode(raised.value.filename) == legacy
    with open(legacy, "wb") as f:
        f.write(read(os.path.join(EXAMPLES, "letter.iwp")))
    assert iwpfilter.convert(os.fsdecode(legacy)) == read(os.path.join(EXAMPLES, "letter.txt"))
    assert os.fsencode(iwpfilter.info(os.fsdecode(legacy))["file"]) == legacy
    fifo = str(tmp_path / "fifo")
    os.mkfifo(fifo)
    with pytest.raises(iwpfilter.Error, match="not a regular file"):
        iwpfilter.convert(fifo)


class FailingFile(io.RawIOBase):
    """A file whose reads fail once they reach OFFSET, as a failing disk does."""

    def __init__(self, data, offset):
        self.data, self.offset, self.position = data, offset, 0

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=0):
        self.position = (0, self.position, len(self.data))[whence] + offset
        return self.position

    def readinto(self, buffer):
        if self.position + len(buffer) > self.offset:
            raise OSError(errno.EIO, "Input/output error")
        n = len(self.data[self.position:self.position + len(buffer)])
        buffer[:n] = self.data[self.position:self.position + n]
        self.position += n
        return n


def test_a_file_object_whose_read_fails_raises_read_error(tmp_path):
    data = read(os.path.join(EXAMPLES, "memo.iwp"))
    # Failing in the Wang IWP test, in the description, and in the conversion itself.
    for offset in (0, 1100, len(data) - 100):
        dest = tmp_path / "memo.txt"
        with pytest.raises(iwpfilter.ReadError) as raised:
            with iwpfilter.open(FailingFile(data, offset)) as doc:
                doc.convert(dest)
        assert raised.value.errno == errno.EIO
        assert isinstance(raised.value.__cause__, OSError)
        assert not dest.exists() and os.listdir(tmp_path) == []


READ_FAULT_SCRIPT = """
import os, sys, iwpfilter
path, dest = sys.argv[1], sys.argv[2]
try:
    if sys.argv[3] == "paragraphs":
        with iwpfilter.open(path) as doc:
            n = sum(1 for _ in doc.paragraphs())
    else:
        iwpfilter.convert(path, dest)
except iwpfilter.ReadError as e:
    print("ReadError", e.errno, e.filename == path)
else:
    print("no error")
"""


def test_a_path_whose_read_fails_raises_read_error(tmp_path):
    """Every pread from the k-th on fails with EIO (the shim the converter's read-fault
    sweep uses): the conversion raises ReadError and leaves the destination as it was."""
    shim = program("IWP_FAILING_PREAD")
    source = str(tmp_path / "long.iwp")
    import documents
    documents.write_document(source, 0.3, b"A paragraph of the register, long enough to span the blocks.")
    dest = tmp_path / "long.txt"
    dest.write_bytes(b"kept")
    count = tmp_path / "count"
    env = dict(os.environ, LD_PRELOAD=shim, FAIL_PREAD_COUNT_FILE=str(count))
    for mode in ("convert", "paragraphs"):
        run = subprocess.run([sys.executable, "-c", READ_FAULT_SCRIPT, source, str(dest), mode], env=env,
                             stdout=subprocess.PIPE, check=True)
        assert run.stdout.decode().split() == ["no", "error"]
        total = int(count.read_text())
        assert total > 100
        dest.write_bytes(b"kept")
        for k in (1, total // 2, total - 1):
            run = subprocess.run([sys.executable, "-c", READ_FAULT_SCRIPT, source, str(dest), mode],
                                 env=dict(env, FAIL_PREAD=str(k), FAIL_PREAD_FROM_THEN="1"),
                                 stdout=subprocess.PIPE, check=True)
            assert run.stdout.decode().split() == ["ReadError", "5", "True"], (mode, k)
            assert dest.read_bytes() == b"kept" and sorted(os.listdir(tmp_path)) == ["count", "long.iwp", "long.txt"]


def test_what_cannot_be_written_raises_write_error(tmp_path):
    path = os.path.join(EXAMPLES, "letter.iwp")
    with pytest.raises(iwpfilter.WriteError) as raised:
        iwpfilter.convert(path, tmp_path / "no-such-folder" / "letter.txt")
    assert raised.value.errno == errno.ENOENT
    with open("/dev/full", "wb", buffering=0) as full:
        with pytest.raises(iwpfilter.WriteError) as raised:
            iwpfilter.convert(path, full)
    assert raised.value.errno == errno.ENOSPC


def test_wrong_arguments_are_named():
    path = os.path.join(EXAMPLES, "letter.iwp")
    with pytest.raises(ValueError, match="unknown format 'ps'"):
        iwpfilter.convert(path, format="ps")
    with pytest.raises(ValueError, match="exported by LibreOffice.*iwpconv -f pdf"):
        iwpfilter.convert(path, format="pdf")
    with pytest.raises(ValueError, match="unknown charset"):
        iwpfilter.convert(path, charset="ebcdic")
    with pytest.raises(TypeError, match="unknown options: colour"):
        iwpfilter.convert(path, colour=True)
    with pytest.raises(TypeError, match="binary"):
        iwpfilter.convert(io.StringIO("text"))
    with pytest.raises(TypeError):
        iwpfilter.convert(42)
    with pytest.raises(TypeError, match="format='odt'"):
        iwpfilter.convert(path, "odt")
    doc = iwpfilter.open(path)
    doc.close()
    with pytest.raises(ValueError, match="closed"):
        doc.text()


def test_eight_threads_give_the_serial_results(corpus):
    _, paths = corpus
    jobs = [(path, fmt, kind) for path in paths for fmt in ("text", "html", "paragraphs")
            for kind in ("path", "bytes", "file object")] + [(path, "odt", "path") for path in paths]

    def run(job):
        path, fmt, kind = job
        if fmt == "paragraphs":  # the paragraphs' thread and the caller's, at once
            with iwpfilter.open(SOURCES[kind](path)) as doc:
                return [p.text for p in doc.paragraphs()], doc.convert(format="trace")
        return iwpfilter.convert(SOURCES[kind](path), format=fmt)

    serial = [run(job) for job in jobs]
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        assert list(pool.map(run, jobs)) == serial


def test_a_file_object_read_by_two_conversions_at_once():
    """The paragraphs' thread and a conversion in the loop read one file object: their
    reads take turns, and each gets the document."""
    data = read(os.path.join(EXAMPLES, "memo.iwp"))
    expected = iwpfilter.convert(data, format="trace")
    with iwpfilter.open(data) as doc:
        texts = [p.text for p in doc.paragraphs()]
    with iwpfilter.open(io.BytesIO(data)) as doc:
        got = []
        for p in doc.paragraphs():
            assert doc.convert(format="trace") == expected
            got.append(p.text)
    assert got == texts


def test_help_shows_the_docstrings():
    assert "NotWangIwp" in iwpfilter.__doc__
    for name in ("convert", "info", "is_wang_iwp", "open", "Document", "Paragraph", "ReadError"):
        assert getattr(iwpfilter, name).__doc__, name
    package = os.path.dirname(iwpfilter.__file__)
    assert os.path.exists(os.path.join(package, "py.typed"))
    assert os.path.exists(os.path.join(package, "_iwpfilter.pyi"))


def test_a_paragraph_loop_collected_on_its_own_conversion_thread(tmp_path):
    """A generator left in a reference cycle may be collected by whichever thread runs
    Python next, even the conversion thread reading its file object: it stops there
    without waiting for itself, and the process goes on."""
    import documents
    path = tmp_path / "one-paragraph.iwp"
    documents.write_document(str(path), 3)
    released = threading.Event()
    collected = []

    class CollectingFile(io.BytesIO):
        def read(self, n=-1):
            # The thread reads on for the second piece once the loop has the first.
            if threading.current_thread() is not threading.main_thread() and released.is_set() and not collected:
                gc.collect()
                collected.append(generator() is None)
            return super().read(n)

    unraisable = []
    hook, sys.unraisablehook = sys.unraisablehook, unraisable.append
    doc = iwpfilter.open(CollectingFile(path.read_bytes()))
    paragraphs = doc.paragraphs()
    assert next(paragraphs).continued
    generator = weakref.ref(paragraphs)
    cycle = [paragraphs]
    cycle.append(cycle)
    del paragraphs, cycle
    released.set()
    try:
        assert doc.convert() == iwpfilter.convert(path)
    finally:
        sys.unraisablehook = hook
    assert collected == [True]
    assert [u.exc_value for u in unraisable] == []

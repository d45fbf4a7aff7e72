"""Wang IWP word-processing documents, read through the iwpfilter module.

The conversions are those of ``iwpconv``, byte for byte: the same filter module, loaded
the same way ($IWPFILTER_MODULE, else the module installed beside this package or built
beside it), and the same writers.

    >>> import iwpfilter
    >>> iwpfilter.is_wang_iwp("letter.iwp")
    True
    >>> text = iwpfilter.convert("letter.iwp")                 # bytes, UTF-8 text
    >>> iwpfilter.convert("letter.iwp", "letter.odt", format="odt")
    >>> with iwpfilter.open("letter.iwp") as doc:
    ...     for paragraph in doc.paragraphs():
    ...         print(paragraph.alignment, paragraph.text)

A source is a path (``str`` or ``os.PathLike``; a name held as bytes is given as
``os.fsdecode(name)``), the document's bytes (``bytes``, ``bytearray``, ``memoryview``),
or a binary file object with ``read`` (and ``seek``; one without is read into memory
first). A file object is read from its start.

A damaged document converts as far as it goes: ``Document.warnings`` and the
``problems`` of ``info`` say what was wrong. Exceptions are for what prevents a
conversion: ``NotWangIwp``, ``ReadError`` (an OSError with the system's reason) and
``WriteError``, all under ``Error``.

Conversions release the GIL, so threads convert in parallel. A ``Document`` is used by
one thread at a time.
"""

from __future__ import annotations

import enum
import errno as _errno
import io as _io
import os
import secrets
from dataclasses import dataclass
from typing import IO, Any, Iterator, Optional, Union, overload

from ._errors import Error, NotWangIwp, ReadError, WriteError
from . import _iwpfilter as _native

__all__ = [
    "Alignment", "Document", "Error", "NotWangIwp", "Paragraph", "ReadError", "Run", "Source", "Stream",
    "TabKind", "TabStop", "WriteError", "charsets", "convert", "formats", "info", "is_wang_iwp", "open",
    "set_read_buffer_kb",
]

Source = Union[str, "os.PathLike[str]", "os.PathLike[bytes]", bytes, bytearray, memoryview, IO[bytes]]
Destination = Union[str, "os.PathLike[str]", "os.PathLike[bytes]", IO[bytes]]



class Alignment(enum.IntEnum):
    """A paragraph's alignment, by the filter's own codes."""

    LEFT = 1
    CENTER = 3


class TabKind(enum.IntEnum):
    """The kind of a tab stop, by the filter's own codes."""

    LEFT = 1
    DECIMAL = 4  # the text after the tab aligns on its full stop


@dataclass(frozen=True)
class TabStop:
    """A tab stop: its position in twips (1/1440 inch) from the left margin, and kind."""

    position: int
    kind: TabKind


@dataclass(frozen=True)
class Run:
    """Characters ``text[start:end]`` of a paragraph, which carry ``attributes``: some of
    ``"bold"``, ``"underline"``, ``"double_underline"``, ``"superscript"``,
    ``"subscript"``."""

    start: int
    end: int
    attributes: frozenset[str]


@dataclass(frozen=True)
class Paragraph:
    """One paragraph as the filter sent it, with the properties in force at its end.

    ``text`` has a tab character for each tab and U+00AD (a soft hyphen) for the
    document's code 171. ``indent_left`` is where its lines start and
    ``indent_first_line`` where its first line starts, both in twips from the left
    margin; ``line_spacing`` is in twips (240 is single spacing). ``runs`` covers the
    characters that carry attributes, in order. ``stream`` is the text stream it comes
    from, from 0 (an empty paragraph counts in the stream in force at its end).
    ``continued`` is true for a piece of a paragraph too long to hold at once (a million
    characters): the paragraph goes on in the next one."""

    text: str
    alignment: Alignment
    indent_left: int
    indent_first_line: int
    line_spacing: int
    tab_stops: tuple[TabStop, ...]
    runs: tuple[Run, ...]
    stream: int = 0
    continued: bool = False


@dataclass(frozen=True)
class Stream:
    """A text stream of the document, as ``iwpconv info`` describes it: its first block,
    the blocks of its chain, whether its end marker was found, its text bytes, its run
    table (pairs, windows of 100, closed or not), its format lines and the characters the
    filter sent from it."""

    first_block: int
    chain_blocks: int
    end_marker: bool
    text_bytes: int
    run_pairs: int
    run_windows: int
    run_table_closed: bool
    format_lines: int
    characters: int


_ATTRIBUTE_NAMES = ((1, "bold"), (2, "underline"), (4, "double_underline"), (8, "superscript"), (16, "subscript"))
_attribute_sets: dict[int, frozenset[str]] = {}


def _attributes(mask: int) -> frozenset[str]:
    found = _attribute_sets.get(mask)
    if found is None:
        found = _attribute_sets[mask] = frozenset(name for bit, name in _ATTRIBUTE_NAMES if mask & bit)
    return found


def _paragraph(t: tuple) -> Paragraph:
    text, stream, alignment, left, first, spacing, stops, runs, continued = t
    return Paragraph(
        text=text,
        alignment=Alignment(alignment),
        indent_left=left,
        indent_first_line=first,
        line_spacing=spacing,
        tab_stops=tuple(TabStop(position, TabKind(kind)) for position, kind in stops),
        runs=tuple(Run(start, end, _attributes(mask)) for start, end, mask in runs),
        stream=stream,
        continued=continued,
    )


def _is_path(source: object) -> bool:
    return isinstance(source, (str, os.PathLike))


def _seekable(f: Any) -> bool:
    try:
        return bool(f.seekable()) if hasattr(f, "seekable") else hasattr(f, "seek")
    except (OSError, ValueError):
        return False


def _object_source(source: Any) -> Any:
    """What the native side reads for a source that is not a path."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        return source
    if isinstance(source, _io.TextIOBase):
        raise TypeError("iwpfilter reads binary file objects (open the file with 'rb')")
    if hasattr(source, "read"):
        if _seekable(source):
            return source
        # A pipe or a socket: its bytes, read now, since the filter moves back and forth.
        data = source.read()
        if not isinstance(data, bytes):
            raise TypeError("iwpfilter reads binary file objects (open the file with 'rb')")
        return data
    raise TypeError("a source is a path, bytes or a binary file object, not %s" % type(source).__name__)


def _name_of(source: Any) -> Optional[str]:
    if _is_path(source):
        return os.fsdecode(source)
    name = getattr(source, "name", None)
    return name if isinstance(name, str) else None


def is_wang_iwp(source: Source) -> bool:
    """Whether the source is a Wang IWP document, judged from its header and block
    structure as the filter will read them (the test iwpconv applies). An empty file is
    not. Raises ReadError when the source cannot be read."""
    if _is_path(source):
        return _native.is_wang_iwp_path(os.fsencode(source))
    return _native.is_wang_iwp_object(_object_source(source))


def info(source: Source, *, force_format: bool = False) -> dict[str, Any]:
    """What the document holds, with the fields and names of ``iwpconv info --json``:
    ``file`` (the path, else the file object's name, else None), ``size``,
    ``headerWords``, ``streams`` (each with ``firstBlock``, ``chainBlocks``,
    ``endMarker``, ``textBytes``, ``runPairs``, ``runWindows``, ``runTableClosed``,
    ``formatLines`` and ``characters``), ``paragraphs``, ``characters`` and
    ``problems`` (the damage found; empty for a sound document)."""
    with open(source, force_format=force_format) as doc:
        return doc.info()


@overload
def convert(source: Source, dest: None = None, /, *, format: str = "text", charset: str = "latin1",
            **options: Any) -> bytes: ...
@overload
def convert(source: Source, dest: Destination, /, *, format: str = "text", charset: str = "latin1",
            **options: Any) -> None: ...


def convert(source: Source, dest: Optional[Destination] = None, /, *, format: str = "text",
            charset: str = "latin1", **options: Any) -> Optional[bytes]:
    """Converts the document into ``format`` (one of ``formats()``: ``text``, ``odt``,
    ``fodt``, ``html``, ``raw``, ``trace``), with ``charset`` (``latin1`` or ``cp437``)
    for the characters 128 to 255: the bytes ``iwpconv -f FORMAT --charset CHARSET``
    writes.

    Without ``dest`` it returns them. With a path it writes them there, through a
    temporary file beside it that replaces the path only when complete; with a binary
    file object it writes them to it as they come. Options: ``force_format=True``
    converts a file that fails the Wang IWP test; ``name="letter.iwp"`` gives the name
    that the HTML title and the ODF metadata name as the source, for bytes (a path or a
    named file object gives its own)."""
    if isinstance(dest, str) and dest in formats():
        # convert(source, "odt") reads as a format, but a second argument is the destination.
        raise TypeError("convert(source, %r) would write a file named %r; give the format as format=%r "
                        "(a file of that name: './%s')" % (dest, dest, dest, dest))
    force_format = bool(options.pop("force_format", False))
    name = options.pop("name", None)
    if options:
        raise TypeError("convert() got unknown options: %s (known: force_format, name)" % ", ".join(sorted(options)))
    with open(source, charset=charset, force_format=force_format, name=name) as doc:
        return doc.convert(dest, format=format)


def open(source: Source, *, charset: str = "latin1", force_format: bool = False,
         name: Optional[str] = None) -> "Document":
    """Opens a document for reading: checks it is Wang IWP (unless ``force_format``)
    and reads its structure. ``name`` is the document's file name, which the HTML title
    and the ODF metadata give (default: the path's, or the file object's ``name``). Use
    it as a context manager, or call ``close()``."""
    return Document(source, charset=charset, force_format=force_format, name=name)


def formats() -> tuple[str, ...]:
    """The output formats this build writes."""
    return tuple(name for name, _, _ in _native.formats())


def charsets() -> tuple[str, ...]:
    """The tables for the characters 128 to 255."""
    return tuple(_native.charsets())


def set_read_buffer_kb(kb: int) -> None:
    """Sets the filter's read buffer, in KB (1 to 65536; default 2), for every
    conversion started from now on in this process, as ``iwpconv --buffer-kb`` does.
    Set it before conversions start: it is the host's global option, not a document's."""
    _native.set_read_buffer_kb(kb)


class Document:
    """An open Wang IWP document. ``text()``, ``convert()``, ``paragraphs()``, ``info()``,
    ``streams`` and ``warnings`` each read the document afresh through the filter; the
    document stays open (a file descriptor, or the file object) until ``close()``."""

    def __init__(self, source: Source, *, charset: str = "latin1", force_format: bool = False,
                 name: Optional[str] = None):
        if charset not in charsets():
            raise ValueError("unknown charset %r (known: %s)" % (charset, ", ".join(charsets())))
        self._native: Any = None
        self.name: Optional[str] = name if name is not None else _name_of(source)
        self.charset = charset
        if _is_path(source):
            self._native = _native.open_path(os.fsencode(source), force_format)
        else:
            self._native = _native.open_object(_object_source(source), force_format)
        self._info: Optional[dict[str, Any]] = None

    def __enter__(self) -> "Document":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return "<iwpfilter.Document %s %s>" % (self.name if self.name is not None else "(unnamed)", state)

    @property
    def closed(self) -> bool:
        return self._native is None

    def _source_name(self) -> bytes:
        # What the outputs that say where they came from name: the file's name alone, as
        # the system spells it.
        return os.fsencode(os.path.basename(self.name)) if self.name is not None else b""

    def close(self) -> None:
        """Releases the source. Paragraph generators already started go on to their end."""
        self._native = None

    def _opened(self) -> Any:
        if self._native is None:
            raise ValueError("the document is closed")
        return self._native

    def text(self) -> str:
        """The text, as ``iwpconv -f text`` gives it: one line per paragraph, a tab for
        each tab, a blank line between text streams."""
        return self._opened().convert_to_bytes("text", self.charset, self._source_name()).decode("utf-8")

    @overload
    def convert(self, dest: None = None, /, *, format: str = "text") -> bytes: ...
    @overload
    def convert(self, dest: Destination, /, *, format: str = "text") -> None: ...

    def convert(self, dest: Optional[Destination] = None, /, *, format: str = "text") -> Optional[bytes]:
        """As ``iwpfilter.convert``, with the document's charset."""
        native = self._opened()
        if dest is None:
            return native.convert_to_bytes(format, self.charset, self._source_name())
        if _is_path(dest):
            _write_atomically(native, os.fsencode(dest), format, self.charset, self._source_name())
            return None
        if hasattr(dest, "write"):
            native.convert_to_file(dest, format, self.charset, self._source_name())
            return None
        raise TypeError("a destination is a path or a binary file object, not %s" % type(dest).__name__)

    def paragraphs(self) -> Iterator[Paragraph]:
        """The paragraphs, each as the filter finishes it: the conversion runs a few
        paragraphs ahead of the loop and waits for it, so memory stays flat on any
        document. A read that fails raises ReadError after the paragraphs before it."""
        stream = self._opened().paragraphs(self.charset)
        try:
            while (t := stream.next()) is not None:
                yield _paragraph(t)
        finally:
            stream.close()

    def info(self) -> dict[str, Any]:
        """As ``iwpfilter.info``."""
        if self._info is None:
            self._info = {"file": self.name, **self._opened().info()}
        return dict(self._info)

    @property
    def streams(self) -> tuple[Stream, ...]:
        """The document's text streams, as ``iwpconv info`` describes them."""
        return tuple(
            Stream(first_block=s["firstBlock"], chain_blocks=s["chainBlocks"], end_marker=s["endMarker"],
                   text_bytes=s["textBytes"], run_pairs=s["runPairs"], run_windows=s["runWindows"],
                   run_table_closed=s["runTableClosed"], format_lines=s["formatLines"], characters=s["characters"])
            for s in self.info()["streams"])

    @property
    def warnings(self) -> list[str]:
        """What iwpconv warns of for this document, as its manifest lists it: ``"the
        document holds no text"``, and ``"damaged: ..."`` for each problem of a damaged
        document, which still converts as far as it goes. Empty for a sound document."""
        d = self.info()
        found = ["the document holds no text"] if d["characters"] == 0 else []
        # A document cut short is named so, as iwpconv's manifest does; other damage is "damaged: ...".
        return found + [p if p.startswith("truncated: ") else "damaged: " + p for p in d["problems"]]


def _write_atomically(native: Any, dest: bytes, format: str, charset: str, source_name: bytes) -> None:
    """Converts into a temporary file beside DEST, flushed to the disk, then renames it
    over DEST: DEST is never half-written, and a failure leaves it as it was."""
    folder, name = os.path.split(dest)
    for _ in range(100):
        temporary = os.path.join(folder, b"." + name + b".iwpfilter-" + secrets.token_hex(4).encode())
        try:
            # 0o666 less the umask, as a file that open() creates.
            fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
            break
        except FileExistsError:
            continue
        except OSError as e:
            raise WriteError(e.errno, "cannot create a temporary file beside it: " + e.strerror,
                             os.fsdecode(dest)) from e
    else:
        raise WriteError(_errno.EEXIST, "cannot create a temporary file beside it", os.fsdecode(dest))
    try:
        try:
            try:
                native.convert_to_fd(fd, format, charset, source_name)
            except WriteError as e:
                if e.filename is not None:
                    raise
                raise WriteError(e.errno, e.strerror, os.fsdecode(dest)) from e
            os.fsync(fd)
        finally:
            os.close(fd)
        os.replace(temporary, dest)
    except BaseException as e:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        if isinstance(e, OSError) and not isinstance(e, Error):
            raise WriteError(e.errno, e.strerror or str(e), os.fsdecode(dest)) from e
        raise


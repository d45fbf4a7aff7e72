"""The exceptions of iwpfilter. Damage in a document is not among them: a damaged
document converts as far as it goes, and its warnings say what was wrong."""


class Error(Exception):
    """What prevents a conversion; the base of every iwpfilter exception."""


class NotWangIwp(Error):
    """The source is not a Wang IWP document (or is empty). ``force_format=True``
    converts a file that fails the test anyway."""


class ReadError(Error, OSError):
    """The source could not be read: ``errno``, ``strerror`` and ``filename`` say
    which file and why, as for any OSError. A read that fails halfway is an error, not
    the document's end: no output is given."""


class WriteError(Error, OSError):
    """The output could not be written (a full disk, a file object whose write
    failed); ``errno`` and ``strerror`` as for any OSError."""

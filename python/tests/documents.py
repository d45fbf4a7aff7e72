"""Wang IWP documents of any size written block by block, for the memory tests: one text
stream in blocks 1, 2, 3, ... of the file, each linking to the next up to block 32767
(the last a 16-bit link names), and from there on read the way a chain that ends before
its end marker is read, block after block in the file. Nothing but a block is held."""

BLOCK = 1024
CONTENT = 1022  # the last two bytes of a block are its link word
PARAGRAPH_END = 131
LAST_LINKED = 32767
END_MARKER_AND_TABLE = bytes([0x1F, 0xFF, 0x00, 0xFF])


def header_block():
    b = bytearray(BLOCK)
    b[256:258] = (1).to_bytes(2, "little")        # one text stream
    b[266:268] = (1).to_bytes(2, "little")        # its first block
    b[268:270] = (0xFFFF).to_bytes(2, "little")   # the end of the list
    b[CONTENT:BLOCK] = (0xFFFF).to_bytes(2, "little")
    return bytes(b)


def write_document(path, megabytes, paragraph=None):
    """Writes about MEGABYTES (10^6 bytes) of copies of PARAGRAPH (bytes), each ended by
    a paragraph end; with no PARAGRAPH, one paragraph of words over the whole document.
    The number of paragraph ends written."""
    unit = bytes(paragraph) + bytes([PARAGRAPH_END]) if paragraph is not None else b"x" * 997 + b" "
    units = max(1, int(megabytes * 1e6) // len(unit))
    blocks = -(-(units * len(unit) + len(END_MARKER_AND_TABLE)) // CONTENT)
    with open(path, "wb") as out:
        out.write(header_block())
        pending = bytearray()
        left = units
        for number in range(1, blocks + 1):
            while len(pending) < CONTENT and left:
                take = min(left, 256)
                pending += unit * take
                left -= take
            if not left and len(pending) < CONTENT + len(END_MARKER_AND_TABLE):
                pending += END_MARKER_AND_TABLE
                left = -1
            content = bytes(pending[:CONTENT])
            del pending[:CONTENT]
            link = 0xFFFF if number == blocks or number >= LAST_LINKED else number + 1
            out.write(content.ljust(CONTENT, b"\0") + link.to_bytes(2, "little"))
        assert not pending and left == -1
    return units if paragraph is not None else 0

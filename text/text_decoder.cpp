// The text decoder: opening a document and converting its text into host calls, one
// paragraph stretch per VwStreamRead.
#include "text/text_decoder.h"

#include <algorithm>
#include <array>
#include <string.h>

#include "boundary/host_calls.h"
#include "document/file_layout.h"
#include "document/run_table.h"
#include "document/text_cursor.h"
#include "text/char_attributes.h"
#include "text/format_line.h"

namespace iwp {

namespace {

enum TextAction : uint8_t {
    endDocumentAction,
    dropAction,
    paragraphEndAction,
    spaceAction,
    characterAction,
    alignAction,
    tabAction,
    indentAction,
    decimalTabAction,
    formatLineAction,
    specialAction,
};

enum : uint16_t {
    paragraphEndCode = 31,
    altParagraphEndCode = 131,
    centreCode = 129,
    tabCode = 130,
    indentCode = 132,
    decimalTabCode = 133,
    formatLineCode = 134,
    specialCode = 171,
};

enum : int8_t { alignDefault = 1, alignCentred = 3 };

// The action of every value nextTextByte can give, at the value plus 1 taken in 16 bits,
// which puts the end value at entry 0. Bytes 0 to 30 are no text and go nowhere.
static_assert(static_cast<uint16_t>(endValue + 1) == 0);
constexpr size_t actionIndex(uint16_t v) { return static_cast<uint16_t>(v + 1); }

constexpr std::array<TextAction, 257> makeActionTable() {
    std::array<TextAction, 257> t{};
    for (auto& a : t) a = characterAction;
    t[actionIndex(endValue)] = endDocumentAction;
    for (int v = 0; v <= 30; ++v) t[v + 1] = dropAction;
    t[paragraphEndCode + 1] = paragraphEndAction;
    t[altParagraphEndCode + 1] = paragraphEndAction;
    for (int v : {32, 136, 137, 138}) t[v + 1] = spaceAction;
    t[centreCode + 1] = alignAction;
    t[tabCode + 1] = tabAction;
    t[indentCode + 1] = indentAction;
    t[decimalTabCode + 1] = decimalTabAction;
    t[formatLineCode + 1] = formatLineAction;
    t[specialCode + 1] = specialAction;
    return t;
}

constexpr std::array<TextAction, 257> actionOf = makeActionTable();

// What SOEmitChar receives for a byte of the text that is a character or a space, and 0
// for every byte that the general path must take.
constexpr std::array<uint8_t, 256> makeStretchOutput() {
    std::array<uint8_t, 256> out{};
    for (int v = 0; v < 256; ++v) {
        const TextAction a = actionOf[actionIndex(static_cast<uint16_t>(v))];
        out[v] = a == characterAction ? static_cast<uint8_t>(v) : a == spaceAction ? uint8_t{' '} : uint8_t{0};
    }
    return out;
}

constexpr std::array<uint8_t, 256> stretchOutput = makeStretchOutput();
static_assert(stretchOutput[0] == 0 && stretchOutput[' '] == ' ' && stretchOutput[136] == ' ');

// What one VwStreamRead call keeps about the paragraph being read.
struct ParagraphState {
    int32_t tabOrdinal;   // tab-type codes (130, 132, 133) so far: the k-th stands for stop k
    int32_t indentIndex;  // the stop the next indent code uses
    bool textSeen;        // a character other than a space has gone out
    bool lookAheadDone;   // the decimal-tab look-ahead has run
    bool newDecimalStop;  // it marked a stop that was not marked before
};

// Re-reads the format line in force, which rebuilds the tab stops and sends them with
// the line spacing. It goes through the text cursor, with a map of blocks of its own in
// which the block where it starts counts as entered, so that a line in blocks that link
// back on themselves ends as at the end of the data. The cursor's place is put back after
// it, so the reading position, curBlock and the stream's map stay those of the text.
void resendFormatLine(LocalStream* s, FilterProc* proc) {
    const CursorMark mark = markCursor(s, proc);
    startReread(s, proc, proc->save.formatLineOffset);
    readFormatLine(s, proc, rereadPass);
    restoreCursor(s, proc, mark);
}

void openRead(LocalStream* s, FilterProc* proc) {
    // A cleared list is an empty list: the end marker stands at entry 0. Entry 199 keeps
    // its value, which no walk reaches past that marker.
    for (int k = 0; k < maxTabStops - 1; ++k) proc->tabColumns[k] = 0;
    proc->tabColumns[0] = tabListEnd;
    memset(proc->decimalTabBits, 0, sizeof proc->decimalTabBits);
    // At offset 0 the reader stands before the first byte of the file, where no format
    // line read before can be in force.
    const uint32_t p = currentOffset(s);
    if (proc->save.formatLineOffset != 0 && p != 0) resendFormatLine(s, proc);
    announceAttributes(proc);
    setFormat(proc, formatAlignment, proc->save.alignCode, 0, 0);
    setFormat(proc, formatIndent, proc->save.leftIndent, 0, proc->save.leftIndent);
}

int tabListLength(const FilterProc* proc) {
    int n = 0;
    while (n < maxTabStops && proc->tabColumns[n] != tabListEnd) ++n;
    return n;
}

// The host hears of the end of the document once per read that meets it; its answer
// changes nothing.
void endDocument(const FilterProc* proc) { emitBreak(proc, breakDocument); }

// Returns true when the host's break routine asks for control back.
bool endParagraph(FilterProc* proc, ParagraphState* st) {
    ProcSaveData& save = proc->save;
    st->tabOrdinal = 0;
    st->textSeen = st->lookAheadDone = st->newDecimalStop = false;
    switchOffAtParagraphEnd(proc);
    const int32_t answer = emitBreak(proc, breakParagraph);
    // The host answers in the low 16 bits; the high half carries nothing for the filter.
    if (static_cast<uint16_t>(answer) == 1) {
        // The opening of the next read announces both.
        save.alignCode = alignDefault;
        save.leftIndent = 0;
        return true;
    }
    if (save.alignCode != alignDefault) {
        setFormat(proc, formatAlignment, alignDefault, 0, 0);
        save.alignCode = alignDefault;
    }
    if (save.leftIndent != 0) {
        save.leftIndent = 0;
        setFormat(proc, formatIndent, 0, 0, 0);
    }
    st->indentIndex = 0;
    return false;
}

void centre(FilterProc* proc) {
    if (proc->save.alignCode == alignCentred) return;
    setFormat(proc, formatAlignment, alignCentred, 0, 0);
    proc->save.alignCode = alignCentred;
}

// Successive indent codes of a paragraph take successive stops; past the list's end the
// indent is that of column -1.
void indent(FilterProc* proc, ParagraphState* st) {
    const int16_t col = st->indentIndex < tabListLength(proc) ? proc->tabColumns[st->indentIndex] : int16_t{tabListEnd};
    const int32_t v = columnTwips(col);
    proc->save.leftIndent = v;
    st->tabOrdinal += 1;
    if (col != tabListEnd && !st->textSeen) {
        setFormat(proc, formatIndent, v, 0, v);
    } else {
        emitSpecial(proc, specialTab);
        setFormat(proc, formatIndent, v, 0, 0);
    }
    st->indentIndex += 1;
}

void markDecimalStop(FilterProc* proc, ParagraphState* st) {
    if (st->tabOrdinal < maxTabStops) {
        uint8_t& bits = proc->decimalTabBits[st->tabOrdinal / 8];
        const uint8_t bit = static_cast<uint8_t>(1u << (st->tabOrdinal % 8));
        if ((bits & bit) == 0) {
            bits |= bit;
            st->newDecimalStop = true;
        }
    }
    st->tabOrdinal += 1;
}

void examineLookAheadByte(FilterProc* proc, ParagraphState* st, uint16_t v) {
    if (v == tabCode || v == indentCode) st->tabOrdinal += 1;
    else if (v == decimalTabCode) markDecimalStop(proc, st);
}

// Whether the text goes on in the block that follows in the file after the block end
// whose link word is `link`, `nextBlockOffset` being that block's file offset: a link of
// 0 or below sends the text cursor on there, and so does a link to that very block.
bool textGoesOnInFileOrder(uint16_t link, uint32_t nextBlockOffset) {
    const int16_t block = static_cast<int16_t>(link);
    return block <= 0 || blockOffset(block) == nextBlockOffset;
}

// The first decimal tab of a paragraph looks ahead to the paragraph's end, straight in
// the file (link words and all), and marks as decimal the stop of every decimal tab it
// finds.
//
// Bound: the look-ahead reads on in file order for as long as the paragraph's own text
// does, so through every block end where the text cursor goes on to the block that
// follows in the file. At a block end whose link sends the text elsewhere it still
// reads the next block in the file, as the straight reading always did, and stops at
// that block's link word. Up to the jump it reads the bytes the cursor will hand out
// for the rest of the paragraph, so no mark that comes from the paragraph's own text is
// lost; only what lies two jumps away, which is never the paragraph, is no longer read.
// The text crosses each block end once per pass through a stream, so the look-aheads
// of one pass read at most that pass's text, one block per block end, and once the
// rest of a paragraph that the stream's own end cuts short: the cost stays
// proportional to the file, however the blocks are linked.
//
// Links name blocks 1 to 32767 only, so a paragraph whose text follows its chain
// through blocks that follow each other in the file crosses fewer block ends than
// that. A look-ahead that has crossed as many is reading data no chain leads to (a
// host whose reads never report the end), and stops there.
constexpr int32_t maxLookAheadBlockEnds = INT16_MAX;

void lookAhead(LocalStream* s, FilterProc* proc, ParagraphState* st) {
    examineLookAheadByte(proc, st, decimalTabCode);
    bool leftTheText = false;
    uint16_t linkLow = 0;
    int32_t blockEnds = 0;
    for (;;) {
        const uint32_t at = currentOffset(s);
        const uint32_t inBlock = at % blockSize;
        if (inBlock == blockContentBytes && (leftTheText || blockEnds == maxLookAheadBlockEnds)) return;
        const uint16_t v = readByte(s);
        if (v == endValue || v == altParagraphEndCode || v == paragraphEndCode) return;
        examineLookAheadByte(proc, st, v);
        if (inBlock == blockContentBytes) {
            linkLow = v;
            blockEnds += 1;
        } else if (inBlock == blockSize - 1 &&
                   !textGoesOnInFileOrder(static_cast<uint16_t>(linkLow | v << 8), at + 1)) {
            leftTheText = true;
        }
    }
}

void decimalTab(LocalStream* s, FilterProc* proc, ParagraphState* st) {
    if (!st->lookAheadDone) {
        st->lookAheadDone = true;
        const uint32_t p = currentOffset(s);
        lookAhead(s, proc, st);
        reposition(s, p);
        if (st->newDecimalStop) sendTabStops(proc, true);
    }
    emitSpecial(proc, specialTab);
}

// The fast path of the byte loop: a stretch of characters and spaces, each handed to
// SOEmitChar exactly as the general path would hand it. It may assume only what it tests
// first: the stretch lies in the reader's buffer, so no byte needs a fill; it ends before
// the block's last content byte, after which the text cursor reads the link word; and the
// current run covers it, or the run table is used up and the host's attributes are those
// of curAttr, so that advanceRun and applyRunAttribute would change nothing on any of its
// bytes. It stops before the first byte that is not a character or a space. Before every
// call the reader and runRemaining stand as the general path leaves them, so the save
// area is exact whenever the host has control; the routine and the user values are
// loaded once per stretch.
void emitCharacterStretch(LocalStream* s, FilterProc* proc, ParagraphState* st) {
    const int32_t inBuffer = s->count;
    const int32_t offset = static_cast<int32_t>(currentOffset(s));
    if (inBuffer <= 0 || offset < 0 || offset % blockSize >= blockContentBytes - 1) return;
    int32_t n = std::min(inBuffer, blockContentBytes - 1 - offset % blockSize);
    ProcSaveData& save = proc->save;
    const int32_t remaining = save.runRemaining;
    if (remaining >= 0) n = std::min(n, remaining + 1);
    else if (!runTableUsedUp(save) || !runAttributeInForce(proc)) return;

    const SOEmitCharFn emit = emitCharRoutine(proc);
    const uintptr_t user1 = proc->user1;
    const uintptr_t user2 = proc->user2;
    uint8_t* const bytes = s->cur;
    bool text = false;
    for (int32_t k = 0; k < n; ++k) {
        const uint8_t out = stretchOutput[bytes[k]];
        if (out == 0) break;
        text |= out != ' ';
        s->cur = bytes + k + 1;
        s->count = inBuffer - k - 1;
        save.runRemaining = static_cast<int16_t>(remaining - k - 1);
        if (emit != nullptr) emit(out, user1, user2);
    }
    if (text) st->textSeen = true;
}

// Returns true when the text ended inside the line.
bool formatLine(LocalStream* s, FilterProc* proc) {
    proc->save.formatLineOffset = currentOffset(s);
    const bool ended = readFormatLine(s, proc, textPass);
    memset(proc->decimalTabBits, 0, sizeof proc->decimalTabBits);
    return ended;
}

}  // namespace

// info points at a StreamOpenInfo, written as its two words.
static_assert(sizeof(StreamOpenInfo) == 2 * sizeof(uint32_t));

void openDocument(LocalStream* stream, uint32_t* info, FilterProc* proc) {
    ProcSaveData& save = proc->save;
    info[0] = streamOpenInfoFirst;
    info[1] = streamOpenInfoSecond;
    readHeader(stream, proc);
    save.curBlock = proc->docBlocks[0];
    // The start of the stream sets the whole run state, curAttr included.
    startTextStream(stream, proc);
    save.lineSpacing = defaultLineSpacing;
    save.docIndex = 0;
    save.formatLineOffset = 0;
    save.leftIndent = 0;
    clearAttributes(proc);
    save.alignCode = alignDefault;
    memset(proc->decimalTabBits, 0, sizeof proc->decimalTabBits);
}

void readStretch(LocalStream* stream, FilterProc* proc) {
    ParagraphState st{};
    openRead(stream, proc);
    // After the last stream's end, or in a file that lists none, the reader stands on
    // no text: report the end again rather than decode what lies there.
    if (documentEnded(proc)) {
        endDocument(proc);
        return;
    }
    ProcSaveData& save = proc->save;
    for (;;) {
        emitCharacterStretch(stream, proc, &st);
        if (save.runRemaining < 0) {
            advanceRun(stream, proc);
            applyRunAttribute(proc);
        }
        const uint16_t c = nextTextByte(stream, proc);
        save.runRemaining = static_cast<int16_t>(save.runRemaining - 1);
        switch (actionOf[actionIndex(c)]) {
            case characterAction:
                emitChar(proc, static_cast<uint8_t>(c));
                st.textSeen = true;
                break;
            case spaceAction: emitChar(proc, ' '); break;
            case dropAction: break;
            case paragraphEndAction:
                if (endParagraph(proc, &st)) return;
                break;
            case alignAction: centre(proc); break;
            case tabAction:
                emitSpecial(proc, specialTab);
                st.tabOrdinal += 1;
                break;
            case indentAction: indent(proc, &st); break;
            case decimalTabAction: decimalTab(stream, proc, &st); break;
            case formatLineAction:
                // The end of the text inside a format line ends the document as it does
                // anywhere else; reading on would take the run table, or the blocks after
                // a looping chain, for text.
                if (formatLine(stream, proc)) {
                    endDocument(proc);
                    return;
                }
                break;
            case specialAction: emitSpecial(proc, specialCode6); break;
            case endDocumentAction: endDocument(proc); return;
        }
    }
}

}  // namespace iwp

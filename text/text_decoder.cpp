// The text decoder: opening a document and converting its text into host calls, one
// paragraph stretch per VwStreamRead.
#include <array>
#include <string.h>

#include "boundary/host_calls.h"
#include "document/file_layout.h"
#include "document/run_table.h"
#include "document/text_cursor.h"
#include "text/char_attributes.h"
#include "text/format_line.h"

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

enum : int16_t {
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

// The action of every value nextTextByte can give, indexed by the value plus 1 (the end
// value is -1). Bytes 0 to 30 are no text and go nowhere.
constexpr std::array<TextAction, 257> makeActionTable() {
    std::array<TextAction, 257> t{};
    for (auto& a : t) a = characterAction;
    t[0] = endDocumentAction;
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

// What one VwStreamRead call keeps about the paragraph being read.
struct ParagraphState {
    int32_t tabOrdinal;  // tab-type codes (130, 132, 133) so far: the k-th stands for stop k
    int32_t indentIndex; // the stop the next indent code uses
    bool textSeen;       // a character other than a space has gone out
    bool lookAheadDone;  // the decimal-tab look-ahead has run
    bool newDecimalStop; // it marked a stop that was not marked before
};

// The host attributes in the order the opening of a read announces them.
struct AttributeState {
    uint8_t id;
    uint8_t ProcSaveData::*on;
};
constexpr AttributeState announcedAttributes[] = {
    {2, &ProcSaveData::attr2On},   {4, &ProcSaveData::attr4On},  {5, &ProcSaveData::attr5On},
    {11, &ProcSaveData::attr11On}, {10, &ProcSaveData::attr10On},
};

// A format line is a ruler of a few hundred bytes at most. Its re-read in the opening
// of a read may follow this many block ends, which bounds the re-read in a file whose
// blocks link back on themselves without cutting any real ruler short.
constexpr int32_t maxFormatLineBlockEnds = 64;

// Re-reads the format line in force, which rebuilds the tab stops and sends them with
// the line spacing. It goes through the text cursor, so everything the cursor may change
// on the way is put back: the reading position stays that of the text.
void resendFormatLine(LocalStream* s, FilterProc* proc, uint32_t textOffset) {
    const int16_t block = proc->save.curBlock;
    const int32_t crossed = proc->blockEndsCrossed;
    const int32_t chain = proc->chainBlocks;
    proc->formatLineReplay = 1;
    proc->blockEndsCrossed = 0;
    proc->chainBlocks = maxFormatLineBlockEnds + 1;
    reposition(s, proc->save.formatLineOffset);
    readFormatLine(s, proc, false);
    reposition(s, textOffset);
    proc->formatLineReplay = 0;
    proc->save.curBlock = block;
    proc->blockEndsCrossed = crossed;
    proc->chainBlocks = chain;
}

void openRead(LocalStream* s, FilterProc* proc) {
    // A cleared list is an empty list: the end marker stands at entry 0.
    for (int k = 0; k < maxTabStops - 1; ++k) proc->tabColumns[k] = 0;
    proc->tabColumns[0] = -1;
    memset(proc->decimalTabBits, 0, sizeof proc->decimalTabBits);
    const uint32_t p = currentOffset(s);
    if (proc->save.formatLineOffset != 0 && p != 0) resendFormatLine(s, proc, p);
    for (const AttributeState& a : announcedAttributes)
        if (proc->save.*a.on != 0) setFormat(proc, formatAttribute, a.id, 1, 0);
    setFormat(proc, formatAlignment, proc->save.alignCode, 0, 0);
    setFormat(proc, formatIndent, proc->save.leftIndent, 0, proc->save.leftIndent);
}

int tabListLength(const FilterProc* proc) {
    int n = 0;
    while (n < maxTabStops && proc->tabColumns[n] != -1) ++n;
    return n;
}

// Returns true when the host's break routine asks for control back.
bool endParagraph(FilterProc* proc, ParagraphState* st) {
    ProcSaveData& save = proc->save;
    st->tabOrdinal = 0;
    st->textSeen = st->lookAheadDone = st->newDecimalStop = false;
    if (save.attr10On == 1) {
        save.attr10On = 0;
        setFormat(proc, formatAttribute, 10, 0, 0);
    }
    if (save.attr11On == 1) {
        save.attr11On = 0;
        setFormat(proc, formatAttribute, 11, 0, 0);
    }
    const int32_t answer = emitBreak(proc, breakParagraph);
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
    const int16_t col = st->indentIndex < tabListLength(proc) ? proc->tabColumns[st->indentIndex] : -1;
    const int32_t v = columnTwips(col);
    proc->save.leftIndent = v;
    st->tabOrdinal += 1;
    if (col != -1 && !st->textSeen) {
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
    if (v == tabCode || v == indentCode)
        st->tabOrdinal += 1;
    else if (v == decimalTabCode)
        markDecimalStop(proc, st);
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
        } else if (inBlock == blockSize - 1 && !textGoesOnInFileOrder(static_cast<uint16_t>(linkLow | v << 8), at + 1)) {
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

// Returns true when the text ended inside the line.
bool formatLine(LocalStream* s, FilterProc* proc) {
    proc->save.formatLineOffset = currentOffset(s);
    const bool ended = readFormatLine(s, proc, true);
    memset(proc->decimalTabBits, 0, sizeof proc->decimalTabBits);
    return ended;
}

}  // namespace

extern "C" {

IWP_EXPORT int32_t IWP_CDECL VwStreamOpen(LocalStream* stream, uint32_t, uint32_t, uint32_t* info,
                                          FilterProc* proc) {
    ProcSaveData& save = proc->save;
    save.curAttr = 0;
    info[0] = 120;
    info[1] = 65792;
    readHeader(stream, proc);
    save.curBlock = proc->docBlocks[0];
    proc->procFlags = 0;
    startTextStream(stream, proc);
    save.lineSpacing = 240;
    save.docIndex = 0;
    proc->procFlags = 0;
    save.formatLineOffset = 0;
    save.leftIndent = 0;
    save.attr2On = save.attr4On = save.attr5On = save.attr11On = save.attr10On = 0;
    save.alignCode = alignDefault;
    memset(proc->decimalTabBits, 0, sizeof proc->decimalTabBits);
    return 0;
}

IWP_EXPORT int32_t IWP_CDECL VwStreamRead(LocalStream* stream, FilterProc* proc) {
    ParagraphState st{};
    openRead(stream, proc);
    // After the last stream's end, or in a file that lists none, the reader stands on
    // no text: report the end again rather than decode what lies there.
    if (proc->save.docIndex >= proc->docCount) {
        emitBreak(proc, breakDocument);
        return 0;
    }
    ProcSaveData& save = proc->save;
    for (;;) {
        if (save.runRemaining < 0) {
            advanceRun(stream, proc);
            applyRunAttribute(proc);
        }
        const int16_t c = static_cast<int16_t>(nextTextByte(stream, proc));
        save.runRemaining = static_cast<int16_t>(save.runRemaining - 1);
        switch (actionOf[c + 1]) {
            case characterAction:
                emitChar(proc, static_cast<uint8_t>(c));
                st.textSeen = true;
                break;
            case spaceAction: emitChar(proc, ' '); break;
            case dropAction: break;
            case paragraphEndAction:
                if (endParagraph(proc, &st)) return 0;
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
                    emitBreak(proc, breakDocument);
                    return 0;
                }
                break;
            case specialAction: emitSpecial(proc, specialCode171); break;
            case endDocumentAction: emitBreak(proc, breakDocument); return 0;
        }
    }
}

}  // extern "C"

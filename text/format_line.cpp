// Reading format lines and sending tab-stop lists.
#include "text/format_line.h"

#include "boundary/host_calls.h"
#include "document/run_table.h"
#include "document/text_cursor.h"

namespace iwp {

namespace {

enum : uint16_t { rulerSpace = 32, rulerTabMark = 130, formatLineEnd = 131 };

// A format line is a ruler, a line's width of spaces and tab marks. The reader gives it
// the decimal-tab look-ahead's bound: as many blocks' content as links can name, 32 MB,
// which is far past any ruler and past any block a link reaches. A line that has not
// ended by then is data no ruler leads to (a host whose reads never report the end
// gives zeros for ever), and ends there as at its end code; the text goes on after it.
// Without it, the re-read at the opening of every read would read on to where the
// stream ends, 2 GB on such a host.
constexpr int32_t maxFormatLineBytes = INT16_MAX * blockContentBytes;

// The first byte of a format line names its line spacing.
int32_t lineSpacingOf(uint16_t code) {
    switch (code) {
        case '0': return 0;
        case '1': return 240;
        case '2': return 480;
        case '3': return 720;
        case 'H': return 120;
        case 'Q': return 60;
        case 'W': return 180;
        default: return defaultLineSpacing;
    }
}

bool isDecimalStop(const FilterProc* proc, int stop) { return (proc->decimalTabBits[stop / 8] >> (stop % 8)) & 1; }

}  // namespace

bool readFormatLine(LocalStream* s, FilterProc* proc, CursorPass pass) {
    const bool countRuns = pass == textPass;
    int n = 0;
    int16_t columns = 0;
    bool first = true;
    uint16_t c = 0;
    for (int32_t bytes = 0; n < maxTabStops && c != endValue; ++bytes) {
        if (bytes == maxFormatLineBytes) break;
        // A used-up table has no run to make current: advanceRun would change nothing.
        if (countRuns && proc->save.runRemaining < 0 && !runTableUsedUp(proc->save)) advanceRun(s, proc);
        c = nextCursorByte(s, proc, pass);
        if (first) {
            proc->save.lineSpacing = lineSpacingOf(c);
            first = false;
        }
        if (countRuns) proc->save.runRemaining = static_cast<int16_t>(proc->save.runRemaining - 1);
        if (c == rulerSpace) {
            columns += 1;
        } else if (c == rulerTabMark) {
            columns += 1;
            proc->tabColumns[n++] = columns;
        } else if (c == formatLineEnd) {
            break;
        }
    }
    // A line without tab marks has an empty list. A full list needs no end marker.
    if (n < maxTabStops) proc->tabColumns[n] = tabListEnd;
    sendTabStops(proc, false);
    setLineSpacing(proc, proc->save.lineSpacing);
    return c == endValue;
}

void sendTabStops(FilterProc* proc, bool withDecimalMarks) {
    setFormat(proc, formatTabListOpen, 0, 0, 0);
    for (int j = 0; j < maxTabStops && proc->tabColumns[j] != tabListEnd; ++j) {
        const bool decimal = withDecimalMarks && isDecimalStop(proc, j);
        const TabStopDef stop{decimal ? 4 : 1, decimal ? '.' : 0, ' ', columnTwips(proc->tabColumns[j])};
        emitTabStop(proc, &stop);
    }
    setFormat(proc, formatTabListClose, 0, 0, 0);
}

}  // namespace iwp

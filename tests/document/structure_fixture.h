// Helpers for the document-structure tests: the document operations driven directly on
// a harness's instance and reader, run tables made to order, and the attribute runs read
// back out of the calls a host received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <set>
#include <span>
#include <vector>

#include "boundary/filter_proc.h"
#include "document/file_layout.h"
#include "document/run_table.h"
#include "document/text_cursor.h"
#include "input/local_stream.h"
#include "tests/kit/harness.h"

namespace structure {

// Pairs of a run table in file order, as the builder writes them.
using Pairs = std::vector<iwpkit::RunPair>;

// readHeader, then the first listed stream started, as opening a document does.
void startFirstStream(iwpkit::Harness& h);

// Walks the chain from `first` and locates its run table, as a stream start does, then
// puts the reader on the first block (where a stream's text begins).
void locateTableOf(iwpkit::Harness& h, int16_t first);

// nextTextByte until it gives the end value (kept as the last element) or `limit` values.
std::vector<uint16_t> readText(iwpkit::Harness& h, size_t limit = 100000);

// A run as the run-table code made it current: its pair and runRemaining just after.
struct HandedRun {
    uint8_t count;
    uint8_t attr;
    int16_t remaining;
    friend bool operator==(const HandedRun&, const HandedRun&) = default;
};
std::ostream& operator<<(std::ostream& out, const HandedRun& r);

// The run current after a load, then each run that advanceRun makes current until the
// table is used up. Every advanceRun must leave the reader where it was.
std::vector<HandedRun> handOutRuns(iwpkit::Harness& h, size_t limit = 5000);

// What handOutRuns gives for a whole table of these pairs: back to front, one window at
// a time (the windows in `skipped` never), runRemaining being count - 1 for the run a load
// or a reload makes current and count for a step within a window.
std::vector<HandedRun> expectedRuns(const Pairs& fileOrder, const std::set<size_t>& skipped = {});

// A table of n pairs: n - 1 attributed runs whose codes alternate between 2 and 1 and
// whose counts cycle through `counts`, then the first run (firstCount, 0xFF). No byte of
// it is 0x1F, and none is 0xFF but the last.
Pairs alternatingTable(size_t n, uint8_t firstCount, std::vector<uint8_t> counts);

// Host attribute ids as bits: 2, 4, 5, 10, 11.
enum : uint8_t { attr2Bit = 1, attr4Bit = 2, attr5Bit = 4, attr10Bit = 8, attr11Bit = 16 };

// The host attributes that were on at each character the host received.
std::vector<uint8_t> attributesPerChar(std::span<const iwpkit::HostCall> calls);

// The attributes each of `textLength` characters must carry when a stream whose text has
// no paragraph end is read against this table (codes 0, 1, 2 and 0xFF only). The first
// run covers its count and keeps what was on `before` it; a run taken within a window
// covers count + 1; a run that a reload makes current covers its count (1 when that is
// 0). After the table the last run's attributes stay.
std::vector<uint8_t> expectedAttributes(const Pairs& fileOrder, size_t textLength, uint8_t before = 0);

// `n` text bytes in a pattern that holds no text code, no 0x1F and no 0xFF.
std::vector<uint8_t> letters(size_t n, size_t phase = 0);

}  // namespace structure

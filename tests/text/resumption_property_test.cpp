// Over many generated documents: a conversion that gives control back at every
// paragraph end and resumes each time in a fresh instance from the saved position sends
// exactly the calls of the same conversion without resumption; and the content of
// either (characters, specials, breaks), each with the attributes, alignment, indents
// and line spacing in force at the host when it arrives, is that of a conversion that
// never stops (left out for documents whose format line runs on into the next stream,
// where the two are meant to differ). Before that, each document is checked to have its run tables where the
// generator put them, so that a fault of the generator cannot pass for agreement.
//
// IWP_RESUMPTION_DOCUMENTS=n runs seeds 1..n (default 300); IWP_RESUMPTION_SEED=s runs
// seed s alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "boundary/filter_proc.h"
#include "tests/kit/document_generator.h"
#include "tests/kit/harness.h"
#include "tests/text/conversion_driver.h"
#include "tests/text/seeds.h"

using namespace iwptext;

namespace {

constexpr uint32_t defaultDocuments = 300;
constexpr size_t maxReads = 100000;
constexpr int maxReportedSeeds = 5;

// The filter must find every stream's run table where the generator put it: when the
// stream starts, the table's last window is in memory and its 0xFF pair is current. The
// first stream is checked right after VwStreamOpen, each later one right after the
// paragraph end that its start brings, whose byte counts against its first run (unless
// the stream begins inside a format line).
std::string tablePlacementProblem(const GeneratedDocument& doc) {
    iwpkit::ConversionOptions options;
    options.breakAnswer = iwphost::RecordingHost::stopAtEveryParagraph();
    iwpkit::Harness h(doc.file, options);
    h.session().open();
    const ProcSaveData& save = h.proc()->save;
    auto check = [&](size_t stream, int consumed) -> std::string {
        const size_t pairs = doc.tablePairs[stream];
        if (save.runIndex == static_cast<int8_t>((pairs - 1) % 100) &&
            save.runRemaining == doc.firstRunCounts[stream] - 1 - consumed && save.curAttr == 0xFF &&
            save.runStackTop == static_cast<int8_t>((pairs - 1) / 100 - 1))
            return {};
        return "the run table of stream " + std::to_string(stream) + " was not found where it was put";
    };
    if (std::string p = check(0, 0); !p.empty()) return p;
    size_t stream = 0;
    // Each stop is looked at before the next read, through the calls of the read before it.
    auto checkStop = [&](iwphost::FilterSession& current, const SaveArea&) -> iwphost::Result<iwphost::FilterSession*> {
        const std::vector<size_t>& starts = current.readStarts();
        const auto& calls = h.host().calls();
        auto first = calls.begin() + static_cast<std::ptrdiff_t>(starts.back());
        const auto changes = std::count(first, calls.end(), HostCall::emitSpecial(4));
        if (changes == 0) return &current;
        stream += static_cast<size_t>(changes);
        // A stream entered inside a format line has had bytes counted before the read
        // stopped; only a stream whose start ended the read is checked.
        auto change = std::find(std::make_reverse_iterator(calls.end()), std::make_reverse_iterator(first),
                                HostCall::emitSpecial(4))
                          .base();
        const bool onlyParagraphEnd = std::all_of(change, calls.end() - 1,
                                                  [](const HostCall& c) {
                                                      return c.routine == iwphost::Routine::setFormat &&
                                                             c.args[0] == 8 && c.args[2] == 0;
                                                  }) &&
                                      calls.back() == HostCall::emitBreak(1);
        if (!onlyParagraphEnd) return &current;
        if (std::string p = check(stream, 1); !p.empty()) return iwphost::Error{p};
        return &current;
    };
    auto reads = iwphost::readToEnd(h.session(), {.maxReads = maxReads, .betweenReads = checkStop});
    if (!reads) return reads.error().message;
    // The read that ended the document may have started the last streams.
    stream += static_cast<size_t>(
        std::count(h.host().calls().begin() + static_cast<std::ptrdiff_t>(h.session().readStarts().back()),
                   h.host().calls().end(), HostCall::emitSpecial(4)));
    if (stream + 1 != doc.tablePairs.size()) return "not every stream was started";
    return {};
}

}  // namespace

TEST(ResumptionProperty, ResumedConversionSendsTheCallsOfAnUninterruptedOne) {
    const std::vector<uint32_t> seeds = seedsFromEnvironment("IWP_RESUMPTION_SEED", "IWP_RESUMPTION_DOCUMENTS",
                                                             defaultDocuments);
    DocumentFeatures seen;
    int failing = 0;
    size_t resumptions = 0;
    for (uint32_t seed : seeds) {
        GeneratedDocument doc = generateDocument(seed);
        const DocumentFeatures& f = doc.features;
        seen.severalStreams |= f.severalStreams;
        seen.shuffledChain |= f.shuffledChain;
        seen.tableFromBlockBeforeLast |= f.tableFromBlockBeforeLast;
        seen.splitEndMarker |= f.splitEndMarker;
        seen.multiWindowTable |= f.multiWindowTable;
        seen.windowAcrossBlockEnd |= f.windowAcrossBlockEnd;
        seen.formatLineAcrossBlockEnd |= f.formatLineAcrossBlockEnd;
        seen.longRuler |= f.longRuler;
        seen.formatLineAcrossStreams |= f.formatLineAcrossStreams;

        if (std::string problem = tablePlacementProblem(doc); !problem.empty()) {
            ADD_FAILURE() << doc.summary << "\n" << problem;
            if (++failing == maxReportedSeeds) break;
            continue;
        }

        const std::optional<uint32_t> bufferKb = bufferKbForSeed(seed);
        DrivenConversion stopping = convertStoppingAtParagraphs(doc.file, maxReads, bufferKb);
        DrivenConversion resuming = convertResumingAtParagraphs(doc.file, maxReads, bufferKb);
        DrivenConversion whole = convertWithoutStops(doc.file, bufferKb);
        resumptions += resuming.saved.size();

        std::string problems;
        for (const DrivenConversion* c : {&stopping, &resuming, &whole})
            for (const std::string& e : c->failures) problems += "host: " + e + "\n";
        if (!stopping.ended || !resuming.ended || !whole.ended) problems += "a conversion did not end\n";
        if (std::string d = firstDifference(stopping.calls, resuming.calls, {"uninterrupted", "resumed"}); !d.empty())
            problems += "the resumed conversion differs from the uninterrupted one: " + d;
        if (std::string d = doc.features.formatLineAcrossStreams
                                ? std::string()
                                : firstDifference(contentInContext(stopping.calls), contentInContext(whole.calls),
                                                  {"stopping at paragraphs", "never stopping"});
            !d.empty())
            problems += "the content differs: " + d;
        if (!problems.empty()) {
            ADD_FAILURE() << doc.summary << "\n" << problems;
            if (++failing == maxReportedSeeds) break;
        }
    }
    // The documents must have had the shapes this test is about.
    if (seeds.size() >= defaultDocuments) {
        EXPECT_TRUE(seen.severalStreams);
        EXPECT_TRUE(seen.shuffledChain);
        EXPECT_TRUE(seen.tableFromBlockBeforeLast);
        EXPECT_TRUE(seen.splitEndMarker);
        EXPECT_TRUE(seen.multiWindowTable);
        EXPECT_TRUE(seen.windowAcrossBlockEnd);
        EXPECT_TRUE(seen.formatLineAcrossBlockEnd);
        EXPECT_TRUE(seen.longRuler);
        EXPECT_TRUE(seen.formatLineAcrossStreams);
    }
    RecordProperty("resumptions", static_cast<int>(resumptions));
}

// Over generated damaged documents: every conversion ends, once, with SOEmitBreak(2, 0);
// within each stream the characters the host receives are, in order, among the text
// bytes of the distinct blocks that the stream entered, so no block's text reaches the
// host twice within a stream, and they number no more than those blocks hold. Where the
// text never comes back to a block it has entered, a conversion that resumes in a fresh
// instance at every paragraph end gives the text of the same conversion without
// resumption: its characters, tabs, specials and breaks. The attributes follow the run
// table wherever the resumption can tell the saved window from another table's; a save
// area cannot always tell (a position in the last block of a chain, whose walk ends at
// once), so on rare documents they may differ.
//
// IWP_DAMAGED_DOCUMENTS=n runs seeds 1..n (default 300); IWP_DAMAGED_SEED=s runs seed s
// alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/text/conversion_driver.h"
#include "tests/text/damaged_documents.h"
#include "tests/text/seeds.h"

using namespace iwptext;

namespace {

constexpr uint32_t defaultDocuments = 300;
constexpr size_t maxReads = 100000;
constexpr int maxReportedSeeds = 5;

// The characters of each stream, told apart by SOEmitSpecial(4).
std::vector<std::vector<uint8_t>> charactersPerStream(const std::vector<HostCall>& calls) {
    std::vector<std::vector<uint8_t>> streams(1);
    for (const HostCall& c : calls) {
        if (c == HostCall::emitSpecial(4)) streams.emplace_back();
        else if (c.routine == iwphost::Routine::emitChar) streams.back().push_back(static_cast<uint8_t>(c.args[0]));
    }
    return streams;
}

bool isSubsequence(const std::vector<uint8_t>& part, const std::vector<uint8_t>& whole) {
    size_t i = 0;
    for (size_t j = 0; i < part.size() && j < whole.size(); ++j)
        if (part[i] == whole[j]) ++i;
    return i == part.size();
}

// The text of a conversion: the calls that carry content, without the formatting.
std::vector<HostCall> textCalls(const std::vector<HostCall>& calls) {
    std::vector<HostCall> out;
    for (const HostCall& c : calls)
        if (c.routine == iwphost::Routine::emitChar || c.routine == iwphost::Routine::emitSpecial ||
            c.routine == iwphost::Routine::emitBreak)
            out.push_back(c);
    return out;
}

std::string endProblem(const char* name, const DrivenConversion& c) {
    std::string p;
    for (const std::string& e : c.failures) p += std::string(name) + ": host: " + e + "\n";
    if (!c.ended || c.calls.empty() || c.calls.back() != HostCall::emitBreak(2) ||
        std::count(c.calls.begin(), c.calls.end(), HostCall::emitBreak(2)) != 1)
        p += std::string(name) + ": the conversion did not end with one SOEmitBreak(2, 0) as its last call\n";
    return p;
}

std::string streamProblem(const DrivenConversion& whole, const DocumentReading& reading) {
    const std::vector<std::vector<uint8_t>> got = charactersPerStream(whole.calls);
    if (got.size() != reading.streams.size())
        return std::to_string(got.size()) + " streams reached the host, " + std::to_string(reading.streams.size()) +
               " were read by the rules\n";
    std::string p;
    for (size_t k = 0; k < got.size(); ++k) {
        const StreamReading& s = reading.streams[k];
        if (got[k].size() > s.entered.size() * 1022)
            p += "stream " + std::to_string(k) + ": " + std::to_string(got[k].size()) + " characters from " +
                 std::to_string(s.entered.size()) + " blocks\n";
        if (!isSubsequence(got[k], characterBytesOf(s.bytes)))
            p += "stream " + std::to_string(k) + ": characters that its blocks do not hold in that order\n";
    }
    return p;
}

}  // namespace

TEST(DamagedDocuments, TextComesFromDistinctBlocksAndResumesWhereNoBlockRepeats) {
    const std::vector<uint32_t> seeds = seedsFromEnvironment("IWP_DAMAGED_SEED", "IWP_DAMAGED_DOCUMENTS",
                                                             defaultDocuments);
    int failing = 0;
    size_t repeating = 0, resumed = 0, resumptions = 0, otherAttributes = 0;
    for (uint32_t seed : seeds) {
        const DamagedDocument doc = generateDamagedDocument(seed);
        const DocumentReading reading = readByTheFormatsRules(doc.file);
        const std::optional<uint32_t> bufferKb = bufferKbForSeed(seed);
        const DrivenConversion whole = convertWithoutStops(doc.file, bufferKb);
        const DrivenConversion stopping = convertStoppingAtParagraphs(doc.file, maxReads, bufferKb);
        std::string problems = endProblem("never stopping", whole) + endProblem("stopping", stopping);
        if (problems.empty()) problems = streamProblem(whole, reading);
        if (reading.repeated) {
            repeating += 1;
        } else if (problems.empty()) {
            const DrivenConversion resuming = convertResumingAtParagraphs(doc.file, maxReads, bufferKb);
            resumed += 1;
            resumptions += resuming.saved.size();
            problems += endProblem("resuming", resuming);
            if (std::string d = firstDifference(textCalls(stopping.calls), textCalls(resuming.calls),
                                                {"uninterrupted", "resumed"});
                !d.empty())
                problems += "the resumed text differs from the uninterrupted one: " + d;
            else if (stopping.calls != resuming.calls) otherAttributes += 1;
        }
        if (!problems.empty()) {
            ADD_FAILURE() << doc.summary << "\n" << problems;
            if (++failing == maxReportedSeeds) break;
        }
    }
    // Both kinds of document must have been met.
    if (seeds.size() >= defaultDocuments) {
        EXPECT_GT(repeating, seeds.size() / 8);
        EXPECT_GT(resumed, seeds.size() / 5);
    }
    EXPECT_LE(otherAttributes * 100, resumed) << "resumptions whose attributes differ";
    RecordProperty("repeating", static_cast<int>(repeating));
    RecordProperty("resumed", static_cast<int>(resumed));
    RecordProperty("resumptions", static_cast<int>(resumptions));
    RecordProperty("otherAttributes", static_cast<int>(otherAttributes));
}

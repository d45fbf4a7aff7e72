// Save areas the filter did not write: 10,000 areas restored into opened instances each
// lead to a clean end of the document. Half are random bytes; half are positions the
// filter saved with a few fields or bytes replaced, so that offsets, blocks and run
// indexes point into the document. Run under the sanitizers, this also shows that no
// byte outside the instance record is read or written.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "boundary/filter_proc.h"
#include "input/local_stream.h"
#include "tests/kit/document_generator.h"
#include "tests/kit/harness.h"
#include "tests/text/conversion_driver.h"

using namespace iwpkit;
using namespace iwptext;

namespace {

constexpr size_t areasInAll = 10000;
constexpr size_t maxReadsPerArea = 10000;

// A generated document with several streams and a multi-window table that begins in the
// block before the last.
std::vector<uint8_t> variedDocument() {
    for (uint32_t seed = 1;; ++seed) {
        GeneratedDocument d = generateDocument(seed);
        const DocumentFeatures& f = d.features;
        if (f.severalStreams && f.multiWindowTable && f.tableFromBlockBeforeLast && d.file.size() <= 12 * blockBytes)
            return d.file;
    }
}

struct Field {
    size_t offset;
    size_t width;
};
// resumeOffset, formatLineOffset, lineSpacing, docIndex, runStackTop, runIndex,
// runRemaining, curBlock, prevBlock, curAttr, the attribute bytes, alignCode, the
// reserved bytes, leftIndent.
constexpr Field fields[] = {{0, 4},  {4, 4},  {8, 4},  {12, 2}, {14, 1}, {15, 1}, {16, 2}, {18, 2}, {20, 2},
                            {22, 2}, {24, 1}, {25, 1}, {26, 1}, {27, 1}, {28, 1}, {29, 1}, {30, 2}, {32, 4}};

SaveArea mutated(const SaveArea& real, std::mt19937& rng, size_t fileSize) {
    SaveArea a = real;
    const int changes = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < changes; ++k) {
        if (rng() % 4 == 0) {
            a[rng() % a.size()] = static_cast<uint8_t>(rng());
            continue;
        }
        const Field& f = fields[rng() % std::size(fields)];
        uint32_t v = static_cast<uint32_t>(rng());
        // Offsets mostly inside the file, small numbers for the rest, now and then anything.
        if (rng() % 5 != 0) {
            if (f.width == 4) v %= static_cast<uint32_t>(fileSize + 2048);
            else if (f.width == 2) v = static_cast<uint32_t>(static_cast<int32_t>(v % 40) - 8);
            else v = static_cast<uint32_t>(static_cast<int32_t>(v % 110) - 4);
        }
        std::memcpy(a.data() + f.offset, &v, f.width);
    }
    return a;
}

}  // namespace

TEST(ForeignSaveArea, EveryAreaLeadsToACleanEnd) {
    const std::vector<std::vector<uint8_t>> documents = {variedDocument(), selfLinkedLongTableDocument(2150)};
    std::mt19937 rng(20240611);
    for (size_t d = 0; d < documents.size(); ++d) {
        const std::vector<uint8_t>& file = documents[d];
        const std::vector<SaveArea> real = convertStoppingAtParagraphs(file, maxReadsPerArea).saved;
        ASSERT_FALSE(real.empty());

        ConversionOptions stopping;
        stopping.breakAnswer = RecordingHost::stopAtEveryParagraph();
        Harness h(file, stopping);
        h.session().open();
        size_t longest = 0;
        for (size_t n = 0; n < areasInAll / documents.size(); ++n) {
            SaveArea area;
            if (n % 2 == 0)
                for (uint8_t& b : area) b = static_cast<uint8_t>(rng());
            else area = mutated(real[rng() % real.size()], rng, file.size());
            h.host().clearCalls();
            h.session().resume(area);
            const auto reads = h.session().readToEnd(maxReadsPerArea - 1);
            ASSERT_TRUE(reads.ok()) << "document " << d << ", area " << n << ": " << reads.error().message;
            longest = std::max(longest, *reads);
            ASSERT_EQ(h.host().calls().back(), HostCall::emitBreak(2)) << "document " << d << ", area " << n;
        }
        // Some areas must have led into real reading, not only to the end at once.
        EXPECT_GT(longest, 10u) << "document " << d;
    }
}

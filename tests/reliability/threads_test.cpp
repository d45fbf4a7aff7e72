// Many documents converted on many threads at once, each in its own instance: the
// module keeps no state outside its instances (the buffer size option is the host's,
// set once before the threads start), so every thread sees exactly what a serial run
// sees.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "host/io.h"
#include "host/recording_host.h"
#include "tests/kit/document_generator.h"
#include "tests/kit/harness.h"
#include "tests/kit/linked_filter.h"

using namespace iwpkit;

namespace {

std::string convertAlone(const std::vector<uint8_t>& file, bool stopAtParagraphs) {
    RecordingHost host;
    if (stopAtParagraphs) host.answerBreaksWith(RecordingHost::stopAtEveryParagraph());
    auto io = iwphost::memoryHostIo(file);
    auto run = iwphost::runConversion(linkedFilter(), io->hostIo(), host);
    if (!run) return "failed: " + run.error().message;
    std::string trace = iwphost::toText(host.calls());
    for (const std::string& f : host.failures()) trace += "host: " + f + "\n";
    return trace;
}

}  // namespace

TEST(Threads, ConcurrentConversionsMatchASerialRun) {
    ScopedBufferOption option(1);
    std::vector<std::vector<uint8_t>> files;
    {
        std::ifstream in(IWP_EXAMPLE_MEMO, std::ios::binary);
        files.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    for (uint32_t seed = 1; seed <= 15; ++seed) files.push_back(iwptext::generateDocument(seed).file);

    std::vector<std::string> serial;
    for (size_t k = 0; k < files.size(); ++k) serial.push_back(convertAlone(files[k], k % 2 == 0));

    constexpr int threadCount = 8;
    constexpr int rounds = 3;
    std::vector<std::vector<std::string>> seen(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round)
                for (size_t k = 0; k < files.size(); ++k) {
                    // Each thread walks the documents from another starting point.
                    const size_t doc = (k + static_cast<size_t>(t) * 3) % files.size();
                    seen[static_cast<size_t>(t)].push_back(convertAlone(files[doc], doc % 2 == 0));
                }
        });
    for (std::thread& th : threads) th.join();

    for (int t = 0; t < threadCount; ++t)
        for (size_t i = 0; i < seen[static_cast<size_t>(t)].size(); ++i) {
            const size_t doc = (i % files.size() + static_cast<size_t>(t) * 3) % files.size();
            EXPECT_EQ(seen[static_cast<size_t>(t)][i], serial[doc]) << "thread " << t << ", document " << doc;
        }
}

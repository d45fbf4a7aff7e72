// Not a test: a census of what a filter module, loaded by path as a host loads it, gives
// over generated documents, so that two builds of the filter can be compared.
//
//   damaged_text_census MODULE [DOCUMENTS]
//       Damaged documents 1..DOCUMENTS (default 1000): the characters the module gives
//       in one read, against those the format's reading rules give; and, over the
//       documents whose text never comes back to a block, those whose text differs
//       when every read resumes in a fresh instance.
//   damaged_text_census MODULE DOCUMENTS --well-formed
//       One line per generated well-formed document: a digest of the host calls and of
//       the I/O of a conversion in one read, one that stops at every paragraph, and one
//       that resumes every read in a fresh instance. Two modules agree when the lines do.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/filter_module.h"
#include "host/filter_session.h"
#include "host/io.h"
#include "host/recording_host.h"
#include "host/trace.h"
#include "tests/kit/document_generator.h"
#include "tests/text/damaged_documents.h"

using namespace iwphost;

namespace {

enum class Way { oneRead, stopping, resuming };

struct Run {
    std::vector<HostCall> calls;
    std::string io;  // the I/O log, one event a line
    bool ended = false;
};

Run convertBy(const FilterApi& api, const std::vector<uint8_t>& file, Way way) {
    Run run;
    RecordingHost host;
    if (way != Way::oneRead) host.answerBreaksWith(RecordingHost::stopAtEveryParagraph());
    auto io = memoryHostIo(file);
    auto start = [&]() -> std::unique_ptr<FilterSession> {
        auto s = FilterSession::start(api, io->hostIo(), host, RecordingHost::standardRegistrations());
        if (!s) return nullptr;
        (*s)->open();
        return std::move(*s);
    };
    std::unique_ptr<FilterSession> session = start();
    if (!session) return run;
    for (size_t reads = 0; host.documentEnds() == 0 && reads < 100000; ++reads) {
        if (reads > 0 && way == Way::resuming) {
            const SaveArea saved = session->save();
            session.reset();
            for (const IoEvent& e : io->log()) run.io += toText(e) + "\n";
            io = memoryHostIo(file);
            session = start();
            if (!session) return run;
            session->resume(saved);
        }
        session->read();
        if (way == Way::oneRead) break;
    }
    run.ended = host.documentEnds() > 0;
    session.reset();
    for (const IoEvent& e : io->log()) run.io += toText(e) + "\n";
    run.calls = host.calls();
    return run;
}

size_t charactersOf(const std::vector<HostCall>& calls) {
    size_t n = 0;
    for (const HostCall& c : calls) n += c.routine == Routine::emitChar;
    return n;
}

std::string textOfCalls(const std::vector<HostCall>& calls) {
    std::string t;
    for (const HostCall& c : calls)
        if (c.routine == Routine::emitChar || c.routine == Routine::emitSpecial || c.routine == Routine::emitBreak)
            t += toText(c) + "\n";
    return t;
}

uint64_t digest(const std::string& s, uint64_t h = 1469598103934665603ull) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

int wellFormed(const FilterApi& api, uint32_t documents) {
    for (uint32_t seed = 1; seed <= documents; ++seed) {
        const std::vector<uint8_t> file = iwptext::generateDocument(seed).file;
        std::printf("%u", seed);
        for (Way way : {Way::oneRead, Way::stopping, Way::resuming}) {
            const Run r = convertBy(api, file, way);
            std::printf(" %016llx", static_cast<unsigned long long>(digest(r.io, digest(toText(r.calls)))));
        }
        std::printf("\n");
    }
    return 0;
}

int damaged(const FilterApi& api, uint32_t documents) {
    size_t given = 0, byRules = 0, differing = 0, lostHalf = 0, lostNineTenths = 0, unended = 0;
    size_t withoutRepeat = 0, resumedOtherwise = 0;
    for (uint32_t seed = 1; seed <= documents; ++seed) {
        const iwptext::DamagedDocument doc = iwptext::generateDamagedDocument(seed);
        const iwptext::DocumentReading reading = iwptext::readByTheFormatsRules(doc.file);
        const size_t expected = iwptext::charactersByTheFormatsRules(reading);
        const Run one = convertBy(api, doc.file, Way::oneRead);
        const size_t got = charactersOf(one.calls);
        given += got;
        byRules += expected;
        unended += !one.ended;
        if (got != expected) differing += 1;
        if (got * 2 < expected) lostHalf += 1;
        if (got * 10 < expected) lostNineTenths += 1;
        if (!reading.repeated) {
            withoutRepeat += 1;
            const Run stopping = convertBy(api, doc.file, Way::stopping);
            const Run resuming = convertBy(api, doc.file, Way::resuming);
            if (textOfCalls(stopping.calls) != textOfCalls(resuming.calls)) resumedOtherwise += 1;
        }
    }
    std::printf("damaged documents: %u\n", documents);
    std::printf("characters given: %zu\n", given);
    std::printf("characters by the reading rules: %zu\n", byRules);
    std::printf("documents whose character count differs from the rules: %zu\n", differing);
    std::printf("  of them losing more than half: %zu, more than nine tenths: %zu\n", lostHalf, lostNineTenths);
    std::printf("conversions without SOEmitBreak(2, 0): %zu\n", unended);
    std::printf("documents whose text never comes back to a block: %zu\n", withoutRepeat);
    std::printf("  of them with another text when every read resumes in a fresh instance: %zu\n", resumedOtherwise);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: damaged_text_census MODULE [DOCUMENTS] [--well-formed]\n");
        return 2;
    }
    auto module = FilterModule::load(argv[1]);
    if (!module) {
        std::fprintf(stderr, "%s\n", module.error().message.c_str());
        return 1;
    }
    const uint32_t documents = argc > 2 ? static_cast<uint32_t>(std::stoul(argv[2])) : 1000;
    if (argc > 3 && std::strcmp(argv[3], "--well-formed") == 0) return wellFormed((*module)->api(), documents);
    return damaged((*module)->api(), documents);
}

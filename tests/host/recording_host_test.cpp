// The recording host and the conversion driver, against a small fake filter that calls
// back through whatever the host registered. The real filter's side of the same
// contract is tested in the boundary tests.
#include <gtest/gtest.h>

#include <map>

#include "host/filter_session.h"
#include "host/io.h"
#include "host/recording_host.h"

using namespace iwphost;

namespace {

// A fake filter: one instance at a time, its registrations kept by id.
struct FakeFilter {
    // The setSoRtn entry appends here in the order of the calls, and a repeated id stays as a
    // second entry instead of replacing the first, so the size of the list shows a double
    // registration.
    std::vector<Registration> registrations;
    uintptr_t user1 = 0, user2 = 0;
    int reads = 0;
    int readsUntilEnd = 3;  // VwStreamRead ends the document on this call
    // These choose the two points where starting can fail: allocProc returns null, or localUp
    // writes a null stream. A test sets them after SetUp, since SetUp replaces the whole struct.
    bool failAlloc = false, failLocalUp = false;
    // Counts of freeProc and localDown calls, by which the tests see that an instance or a reader
    // was released once, or not at all when it was never made.
    int freed = 0, localDowns = 0;
    // localUp keeps the pointer here so that localDown can hand the same one back, and a test can
    // compare the two.
    HostIo* io = nullptr;
};
// The lambdas in fakeApi capture nothing, so whatever they share must live in this one global. Two
// conversions running at once would mix their counts and registrations.
FakeFilter fake;

// Scans to the end without stopping at a match, so the last registration of an id wins. The result
// is null when the id was never registered; fakeBreak checks for that, while the other callers
// need their routine to be there.
HostRoutine registered(uint32_t id) {
    HostRoutine r = nullptr;
    for (const Registration& reg : fake.registrations)
        if (reg.id == id) r = reg.routine;
    return r;
}

// With no routine under id 5 the answer is 0, the same as a host that does not want to stop, which
// is what the run without a break routine relies on.
int32_t fakeBreak(uint32_t code) {
    HostRoutine r = registered(5);
    if (r == nullptr) return 0;
    return reinterpret_cast<SOEmitBreakFn>(r)(code, 0, fake.user1, fake.user2);
}

// Only the addresses matter: they serve as non-null handles that the fake gives out and never
// looks into.
alignas(16) unsigned char procStorage[16];
alignas(16) unsigned char streamStorage[16];

FilterApi fakeApi() {
    FilterApi a;
    a.getRtns = [](void** t, uint32_t) { return t; };
    a.allocProc = []() { return fake.failAlloc ? nullptr : reinterpret_cast<FilterProc*>(procStorage); };
    a.freeProc = [](FilterProc*) { fake.freed += 1; };
    a.setUser = [](uintptr_t u1, uintptr_t u2, FilterProc*) { fake.user1 = u1, fake.user2 = u2; };
    a.getInfo = [](void*, uint32_t) { return int32_t{0}; };
    a.getData = [](void*, FilterProc*) {};
    a.setData = [](const void*, FilterProc*) {};
    a.doSpecial = []() { return int32_t{0}; };
    // The routine under id 18 is called without a null check, so a run that announces its section
    // must have registered one.
    a.streamSection = [](LocalStream*, FilterProc*) {
        reinterpret_cast<SOStartSectionFn>(registered(18))(0, 0, 0, fake.user1, fake.user2);
        return int32_t{0};
    };
    // These entries share the lambda of doSpecial, which does nothing and returns 0, so doSpecial
    // has to be assigned before this line.
    a.soDummy = a.streamClose = a.streamReadRecord = a.getSectionDataFunc = a.setSectionDataFunc = a.doSpecial;
    a.setSoRtn = [](uint32_t id, HostRoutine r, FilterProc*) { fake.registrations.push_back({id, r}); };
    a.localUp = [](HostIo* io, LocalStream** out, FilterProc*) {
        fake.io = io;
        *out = fake.failLocalUp ? nullptr : reinterpret_cast<LocalStream*>(streamStorage);
    };
    a.localDown = [](LocalStream*, HostIo** out) {
        fake.localDowns += 1;
        *out = fake.io;
    };
    a.streamTell = [](LocalStream*, FilterProc*) { return int32_t{0}; };
    a.streamSeek = a.streamTell;
    // The two numbers are arbitrary markers: the conversion test expects to find them again, in
    // this order, in the info of its run.
    a.streamOpen = [](LocalStream*, uint32_t, uint32_t, uint32_t* info, FilterProc*) {
        info[0] = 120;
        info[1] = 65792;
        return int32_t{0};
    };
    // Each read gives one character and then a break. On the read numbered readsUntilEnd the break
    // has code 2 at once; on an earlier one it has code 1, and an answer whose low 16 bits are 1
    // stops the read there.
    a.streamRead = [](LocalStream*, FilterProc*) {
        fake.reads += 1;
        // The count was raised just before, so the reads emit 64 + 1 = 65, then 66, then 67, and a
        // trace shows which read a character came from.
        reinterpret_cast<SOEmitCharFn>(registered(1))(64 + static_cast<uint32_t>(fake.reads), fake.user1, fake.user2);
        if (fake.reads == fake.readsUntilEnd) {
            fakeBreak(2);
        } else if ((fakeBreak(1) & 0xFFFF) != 1) {
            fakeBreak(2);  // the host did not stop: this fake ends the document in the same call
        }
        return int32_t{0};
    };
    return a;
}

class RecordingHostTest : public testing::Test {
protected:
    // Clears the registrations, counters and failure switches left in the global by the test
    // before.
    void SetUp() override { fake = FakeFilter{}; }
    FilterApi api = fakeApi();
    // Holds no bytes: the fake never reads through it and only passes the pointer around.
    std::unique_ptr<LoggedHostIo> io = memoryHostIo({});
};

}  // namespace

TEST_F(RecordingHostTest, AttachRegistersTheSevenRoutinesAndTheUserValues) {
    RecordingHost host;
    host.attach(api, nullptr);
    std::map<uint32_t, HostRoutine> byId;
    // The map keeps one routine per id and would hide a double registration, which is why the raw
    // list is counted as well.
    for (const Registration& r : fake.registrations) byId[r.id] = r.routine;
    EXPECT_EQ(fake.registrations.size(), 7u);
    // An id that was not registered makes operator[] insert a null routine, so the comparison
    // fails for that routine by name.
    for (Routine r : allRoutines) EXPECT_EQ(byId[routineId(r)], RecordingHost::routine(r)) << routineName(r);
    EXPECT_EQ(fake.user1, reinterpret_cast<uintptr_t>(&host));
    EXPECT_EQ(fake.user2, RecordingHost::checkValue);
}

TEST_F(RecordingHostTest, RecordsCallsAndFlagsWrongUserValues) {
    RecordingHost host;
    auto u1 = reinterpret_cast<uintptr_t>(&host);
    TabStopDef stop{4, 46, 32, 1296};
    reinterpret_cast<SOEmitTabStopFn>(RecordingHost::routine(Routine::emitTabStop))(&stop, u1,
                                                                                    RecordingHost::checkValue);
    reinterpret_cast<SOSetFormatFn>(RecordingHost::routine(Routine::setFormat))(13, -144, 0, -144, u1,
                                                                                RecordingHost::checkValue);
    EXPECT_EQ(toText(host.calls()), "SOEmitTabStop 4 46 32 1296\nSOSetFormat 13 -144 0 -144\n");
    EXPECT_TRUE(host.failures().empty());

    // user1 and user2 swapped: user1 names no recorder, so nothing is recorded anywhere.
    reinterpret_cast<SOEmitCharFn>(RecordingHost::routine(Routine::emitChar))(65, RecordingHost::checkValue, u1);
    // Still the two calls from before: the swapped one is missing from the calls and appears among
    // the failures instead, with its text.
    EXPECT_EQ(host.calls().size(), 2u);
    ASSERT_EQ(host.failures().size(), 1u);
    EXPECT_NE(host.failures()[0].find("SOEmitChar 65"), std::string::npos) << host.failures()[0];

    RecordingHost other;
    // Here user1 is right and only user2 is wrong, so the recorder is known and the fault can be
    // filed with it.
    reinterpret_cast<SOEmitSpecialFn>(RecordingHost::routine(Routine::emitSpecial))(
        1, reinterpret_cast<uintptr_t>(&other), 7);
    ASSERT_EQ(other.failures().size(), 1u) << "a wrong user2 is the recorder's own failure";
    EXPECT_NE(other.failures()[0].find("user2 7"), std::string::npos) << other.failures()[0];
}

TEST_F(RecordingHostTest, BreakAnswerSeesEachParagraphIndex) {
    RecordingHost host;
    std::vector<std::pair<uint32_t, size_t>> asked;
    // The answer depends on the paragraph index alone: 1 for index 1 and 0 otherwise, so the
    // second break gets a different answer from the first although both calls carry the same
    // arguments.
    host.answerBreaksWith([&](uint32_t code, size_t paragraph) {
        asked.emplace_back(code, paragraph);
        return paragraph == 1 ? 1 : 0;
    });
    auto breakFn = reinterpret_cast<SOEmitBreakFn>(RecordingHost::routine(Routine::emitBreak));
    auto u1 = reinterpret_cast<uintptr_t>(&host);
    EXPECT_EQ(breakFn(1, 0, u1, RecordingHost::checkValue), 0);
    EXPECT_EQ(breakFn(1, 0, u1, RecordingHost::checkValue), 1);
    EXPECT_EQ(breakFn(2, 0, u1, RecordingHost::checkValue), 0);
    // The index is the number of paragraph breaks that came earlier: 0 and 1 for the two breaks of
    // code 1, then 2 for the document end, which asks for an answer too but is counted apart.
    EXPECT_EQ(asked, (std::vector<std::pair<uint32_t, size_t>>{{1, 0}, {1, 1}, {2, 2}}));
    EXPECT_EQ(host.paragraphBreaks(), 2u);
    EXPECT_EQ(host.documentEnds(), 1u);
}

TEST_F(RecordingHostTest, ConversionReadsUntilTheDocumentEnds) {
    RecordingHost host;
    host.answerBreaksWith(RecordingHost::stopAtEveryParagraph());
    auto run = runConversion(api, io->hostIo(), host);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->info.first, 120u);
    EXPECT_EQ(run->info.second, 65792u);
    // Each entry is the number of calls recorded when a read began. The section start makes it 1,
    // and each read adds a character and a break, giving 3 and then 5.
    EXPECT_EQ(run->readStarts, (std::vector<size_t>{1, 3, 5}));
    EXPECT_EQ(toText(host.calls()),
              "SOStartSection 0 0 0\n"
              "SOEmitChar 65\nSOEmitBreak 1 0\n"
              "SOEmitChar 66\nSOEmitBreak 1 0\n"
              "SOEmitChar 67\nSOEmitBreak 2 0\n");
    // This pointer has made the round trip through localUp, which stored it, and localDown, which
    // gave it back.
    EXPECT_EQ(run->returnedIo, io->hostIo());
    EXPECT_EQ(fake.localDowns, 1);
    EXPECT_EQ(fake.freed, 1);
}

TEST_F(RecordingHostTest, ConversionWithoutABreakRoutineMakesOneRead) {
    RecordingHost host;
    std::vector<Registration> regs = RecordingHost::standardRegistrations();
    // Takes out the break routine, so neither the end of a paragraph nor the end of the document
    // can reach the host.
    std::erase_if(regs, [](const Registration& r) { return r.id == 5; });
    auto run = runConversion(api, io->hostIo(), host, {.registrations = regs, .announceSection = false});
    ASSERT_TRUE(run) << run.error().message;
    // The run must not wait for a document end that cannot be told. The one read finds no break
    // routine, gets 0 for its paragraph break and returns, and the run counts as a success.
    EXPECT_EQ(fake.reads, 1);
    EXPECT_EQ(toText(host.calls()), "SOEmitChar 65\n");
}

TEST_F(RecordingHostTest, ConversionFailuresAreReportedAndReleaseWhatWasMade) {
    RecordingHost host;
    host.answerBreaksWith(RecordingHost::stopAtEveryParagraph());
    // Far above the limit of 10 reads given below, so the limit is what ends the run.
    fake.readsUntilEnd = 1000;
    auto endless = runConversion(api, io->hostIo(), host, {.maxReads = 10});
    ASSERT_FALSE(endless);
    EXPECT_NE(endless.error().message.find("within 10 VwStreamRead"), std::string::npos);
    EXPECT_EQ(fake.reads, 10);
    // Giving up on the reads must still release the instance.
    EXPECT_EQ(fake.freed, 1);

    // A fresh fake sets the counts back to zero, so that the next checks see only their own run.
    // The recorder is carried over, but nothing below looks at its calls.
    fake = FakeFilter{};
    fake.failLocalUp = true;
    auto noReader = runConversion(api, io->hostIo(), host);
    ASSERT_FALSE(noReader);
    EXPECT_NE(noReader.error().message.find("VwLocalUp"), std::string::npos);
    EXPECT_EQ(fake.freed, 1) << "the instance is released when no reader comes";
    // No stream was made, so there is none to take down.
    EXPECT_EQ(fake.localDowns, 0);

    fake = FakeFilter{};
    fake.failAlloc = true;
    auto noInstance = runConversion(api, io->hostIo(), host);
    ASSERT_FALSE(noInstance);
    EXPECT_NE(noInstance.error().message.find("VwAllocProc"), std::string::npos);
    // Without an instance there is nothing to free, so freeProc must not be called.
    EXPECT_EQ(fake.freed, 0);
}

// The host routine table inside the instance: where each id's routine lands, what
// VwLocalUp resets, and what VwStreamSection calls.
#include <gtest/gtest.h>

#include <cstring>

#include "boundary/filter_proc.h"
#include "tests/kit/harness.h"
#include "tests/kit/linked_filter.h"

using iwphost::Registration;
using iwphost::Routine;
using iwpkit::Harness;

namespace {

// The slot layout of the host routine table: rows of ids and slots rising together.
struct SlotRow {
    // Id firstId + n belongs in slot firstSlot + n, for n below length. The row {7, 2, 25}
    // therefore puts ids 2 to 26 in slots 7 to 31.
    int firstSlot, firstId, length;
};
constexpr SlotRow slotRows[] = {
    {0, 1, 1},     {1, 138, 2},   {3, 129, 1},   {4, 146, 1},   {5, 131, 2},   {7, 2, 25},
    {32, 135, 2},  {34, 27, 4},   {38, 113, 1},  {39, 109, 4},  {43, 31, 5},   {48, 104, 1},
    {49, 36, 34},  {83, 122, 1},  {84, 70, 6},   {90, 114, 1},  {91, 76, 28},  {119, 105, 4},
    {123, 115, 4}, {129, 121, 1}, {130, 123, 6}, {136, 130, 1}, {137, 133, 2}, {139, 137, 1},
    {140, 140, 1}, {141, 143, 1}, {142, 141, 2}, {144, 144, 2}, {146, 147, 4},
};

// Scans the rows for the one that holds the id: id 5 falls in {7, 2, 25} and gives 7 + (5 - 2) =
// 10. Ids 119 and 120 are in no row and give -1, so a caller must check before using the result as
// an index.
int expectedSlot(int id) {
    for (const SlotRow& r : slotRows)
        if (id >= r.firstId && id < r.firstId + r.length) return r.firstSlot + (id - r.firstId);
    return -1;
}

// Routine values that are stored and compared, never called.
HostRoutine fakeRoutine(int n) { return reinterpret_cast<HostRoutine>(static_cast<uintptr_t>(0x10000 + 16 * n)); }

using Slots = std::array<HostRoutine, hostRoutineSlots>;
// Returns a copy by value, so a snapshot taken before a call stays as it was while the record
// changes.
Slots slotsOf(const FilterProc* proc) {
    Slots s;
    std::memcpy(s.data(), proc->hostRoutines, sizeof proc->hostRoutines);
    return s;
}

// The no-op entry point, cast to the type of the table's slots so that the two can be compared.
HostRoutine dummy() { return reinterpret_cast<HostRoutine>(iwpkit::linkedFilter().soDummy); }

// Gives each test a fresh record that has been through localUp, so its id slots start out holding
// the no-op rather than null. The host I/O is over an empty file, since these tests only look at
// the table.
class RoutineTableTest : public testing::Test {
protected:
    const iwphost::FilterApi& api = iwpkit::linkedFilter();
    std::unique_ptr<iwphost::LoggedHostIo> io = iwphost::memoryHostIo({});
    FilterProc* proc = nullptr;
    LocalStream* stream = nullptr;

    void SetUp() override {
        proc = api.allocProc();
        ASSERT_NE(proc, nullptr);
        api.localUp(io->hostIo(), &stream, proc);
        ASSERT_NE(stream, nullptr);
    }
    // Runs even when an assertion in SetUp failed, hence the null checks. The stream is taken down
    // before the record is freed.
    void TearDown() override {
        HostIo* back = nullptr;
        if (stream != nullptr) api.localDown(stream, &back);
        if (proc != nullptr) api.freeProc(proc);
    }
};

}  // namespace

TEST_F(RoutineTableTest, LocalUpPutsTheNoOpInEveryIdSlotOnly) {
    FilterProc* fresh = api.allocProc();
    ASSERT_NE(fresh, nullptr);
    // Allocation leaves the slots null; the no-op arrives only with localUp.
    for (HostRoutine r : slotsOf(fresh)) EXPECT_EQ(r, nullptr);
    fresh->hostRoutines[127] = fakeRoutine(127);  // no id owns these two
    fresh->hostRoutines[128] = fakeRoutine(128);
    // Slot 0 does belong to an id, so this value must be replaced, unlike the two above.
    fresh->hostRoutines[0] = fakeRoutine(1);
    LocalStream* s = nullptr;
    api.localUp(io->hostIo(), &s, fresh);
    ASSERT_NE(s, nullptr);
    Slots slots = slotsOf(fresh);
    for (int i = 0; i < hostRoutineSlots; ++i) {
        if (i == 127 || i == 128) continue;
        EXPECT_EQ(slots[i], dummy()) << "slot " << i;
    }
    EXPECT_EQ(slots[127], fakeRoutine(127));
    EXPECT_EQ(slots[128], fakeRoutine(128));

    // A second VwLocalUp wipes registrations made after the first.
    api.setSoRtn(5, fakeRoutine(5), fresh);
    api.setSoRtn(150, fakeRoutine(150), fresh);
    LocalStream* again = nullptr;
    api.localUp(io->hostIo(), &again, fresh);
    // Ids 5 and 150 map to slots 10 and 149, one near the start of the table and one at its very
    // end.
    EXPECT_EQ(fresh->hostRoutines[expectedSlot(5)], dummy());
    EXPECT_EQ(fresh->hostRoutines[expectedSlot(150)], dummy());

    // Each localUp on this record gave a stream of its own, so both are taken down before the
    // record is freed.
    HostIo* back = nullptr;
    api.localDown(s, &back);
    api.localDown(again, &back);
    api.freeProc(fresh);
}

// The whole table is compared around each registration, so a stray write to another slot fails as
// surely as a missing one. Registrations pile up from id to id, and each id has its own fake
// value, so two ids sharing a slot would show.
TEST_F(RoutineTableTest, EachIdLandsInItsOwnSlot) {
    for (int id = 1; id <= 150; ++id) {
        // Ids 119 and 120 have no slot, so expectedSlot would give -1 for them.
        if (id == 119 || id == 120 || id == 121) continue;  // 121 also writes slot 9: see below
        SCOPED_TRACE(id);
        Slots before = slotsOf(proc);
        api.setSoRtn(static_cast<uint32_t>(id), fakeRoutine(id), proc);
        Slots after = slotsOf(proc);
        int slot = expectedSlot(id);
        ASSERT_GE(slot, 0);
        for (int i = 0; i < hostRoutineSlots; ++i)
            EXPECT_EQ(after[i], i == slot ? fakeRoutine(id) : before[i]) << "slot " << i;
    }
}

TEST_F(RoutineTableTest, IdsOutsideTheTableChangeNothing) {
    // Puts a value other than the no-op in slot 0, so a bad id that wrongly reset the slot or
    // wrote to it would change the snapshot.
    api.setSoRtn(1, fakeRoutine(1), proc);
    Slots before = slotsOf(proc);
    // The list covers zero, the gap at 119 and 120, the first id past the end, and values that are
    // large, or negative as signed 16-bit numbers. 0x10000 has low 16 bits of 0 and so counts as
    // id 0.
    for (uint32_t id : {0u, 0xFFFFFFFFu, 119u, 120u, 151u, 0x8000u, 0x10000u}) {
        SCOPED_TRACE(id);
        api.setSoRtn(id, fakeRoutine(999), proc);
        EXPECT_EQ(slotsOf(proc), before);
    }
    api.setSoRtn(65536 + 1, fakeRoutine(2), proc);  // only the low 16 bits name the id
    EXPECT_EQ(proc->hostRoutines[0], fakeRoutine(2));
    api.setSoRtn(1, nullptr, proc);  // null puts the no-op back
    EXPECT_EQ(proc->hostRoutines[0], dummy());
}

TEST_F(RoutineTableTest, Id121AlsoFillsTheTabStopSlotAndTheLastRegistrationWins) {
    // Slot 129 is the id's own; slot 9 is the one id 4 maps to, 7 + (4 - 2). The sharing goes one
    // way: registering id 4 afterwards changes slot 9 and leaves slot 129 alone.
    api.setSoRtn(121, fakeRoutine(121), proc);
    EXPECT_EQ(proc->hostRoutines[129], fakeRoutine(121));
    EXPECT_EQ(proc->hostRoutines[9], fakeRoutine(121));
    api.setSoRtn(4, fakeRoutine(4), proc);
    EXPECT_EQ(proc->hostRoutines[9], fakeRoutine(4));
    EXPECT_EQ(proc->hostRoutines[129], fakeRoutine(121));
    api.setSoRtn(121, fakeRoutine(122), proc);
    EXPECT_EQ(proc->hostRoutines[9], fakeRoutine(122));
    EXPECT_EQ(proc->hostRoutines[129], fakeRoutine(122));
}

namespace {

int aliasTabStops = 0;
// Stands in for the recorder's tab stop routine and only counts, so that calls reaching it do not
// appear in the recorded calls.
int32_t IWP_CDECL countTabStop(const TabStopDef*, uintptr_t, uintptr_t) {
    aliasTabStops += 1;
    return 0;
}

}  // namespace

TEST(HostRoutines, TabStopsGoToWhicheverOf4And121WasRegisteredLast) {
    iwpkit::DocumentBuilder doc;
    doc.stream().bytes({134, 50, 32, 32, 32, 130, 32, 32, 130, 32, 32, 32, 130, 131}).text("A");
    std::vector<uint8_t> file = doc.build();
    HostRoutine recording = iwphost::RecordingHost::routine(Routine::emitTabStop);
    HostRoutine counting = reinterpret_cast<HostRoutine>(&countTabStop);
    struct Case {
        std::vector<Registration> order;
        bool recorderGetsStops;
    } cases[] = {
        {{{121, counting}, {4, recording}}, true},
        {{{4, recording}, {121, counting}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recorderGetsStops);
        aliasTabStops = 0;
        std::vector<Registration> regs = iwphost::RecordingHost::standardRegistrations();
        // The standard list already registers a tab stop routine. It is removed so that the case's
        // two entries alone decide, in the order in which they are appended.
        std::erase_if(regs, [](const Registration& r) { return r.id == SOEmitTabStopId; });
        regs.insert(regs.end(), c.order.begin(), c.order.end());
        iwpkit::Conversion conv = iwpkit::convert(file, {.registrations = regs});
        size_t recorded = std::count_if(conv.calls.begin(), conv.calls.end(),
                                        [](const iwphost::HostCall& h) { return h.routine == Routine::emitTabStop; });
        // The document yields three tab stops. Both totals are checked, so a stop sent to both
        // routines, or to neither, would fail.
        EXPECT_EQ(recorded, c.recorderGetsStops ? 3u : 0u);
        EXPECT_EQ(aliasTabStops, c.recorderGetsStops ? 0 : 3);
    }
}

// With nothing registered the call lands on the no-op, so section must still return 0 but nothing
// is recorded. The record's bytes and the length of the I/O log are taken after open, so only the
// effect of section is compared.
TEST(HostRoutines, StreamSectionAnnouncesTheSectionAndChangesNothing) {
    for (bool registered : {true, false}) {
        SCOPED_TRACE(registered);
        std::vector<Registration> regs;
        if (registered) regs = iwphost::RecordingHost::standardRegistrations();
        Harness h(iwpkit::DocumentBuilder().build(), {.registrations = regs});
        ASSERT_TRUE(h.started());
        h.session().open();
        std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(h.proc()),
                                    reinterpret_cast<uint8_t*>(h.proc()) + sizeof(FilterProc));
        size_t ioBefore = h.io().log().size();
        EXPECT_EQ(h.session().section(), 0);
        EXPECT_EQ(toText(h.host().calls()), registered ? "SOStartSection 0 0 0\n" : "");
        EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(h.proc()),
                                       reinterpret_cast<uint8_t*>(h.proc()) + sizeof(FilterProc)),
                  before);
        EXPECT_EQ(h.io().log().size(), ioBefore);
    }
}

// The same two paragraphs are converted twice. Without a break routine the slot keeps the no-op,
// whose answer of 0 lets one read run through to the end.
TEST(HostRoutines, TheBreakRoutinesAnswerDecidesWhenReadingStops) {
    iwpkit::DocumentBuilder doc;
    doc.stream().text("A").bytes({iwpkit::code::paragraphEnd}).text("B").bytes({iwpkit::code::paragraphEnd});
    std::vector<uint8_t> file = doc.build();

    std::vector<Registration> noBreak = iwphost::RecordingHost::standardRegistrations();
    std::erase_if(noBreak, [](const Registration& r) { return r.id == SOEmitBreakId; });
    iwpkit::Conversion oneRead = iwpkit::convert(file, {.registrations = noBreak});
    EXPECT_EQ(oneRead.reads(), 1u);
    EXPECT_EQ(oneRead.text(), "AB");

    iwpkit::Conversion stopping = iwpkit::convert(file,
                                                  {.breakAnswer = iwphost::RecordingHost::stopAtEveryParagraph()});
    // Fatal on purpose: the checks below index reads 0 to 2. Each paragraph ends a read with a
    // break of 1, and the third read ends with the break of 2 that closes the document.
    ASSERT_EQ(stopping.reads(), 3u);
    EXPECT_EQ(iwphost::textOf(stopping.callsOfRead(0)), "A");
    EXPECT_EQ(stopping.callsOfRead(0).back(), iwphost::HostCall::emitBreak(1));
    EXPECT_EQ(iwphost::textOf(stopping.callsOfRead(1)), "B");
    EXPECT_EQ(stopping.callsOfRead(1).back(), iwphost::HostCall::emitBreak(1));
    EXPECT_EQ(stopping.callsOfRead(2).back(), iwphost::HostCall::emitBreak(2));
}

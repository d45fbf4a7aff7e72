// The entry points that manage an instance: the routine table, information ids, the
// save area, and the life of the record.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "boundary/filter_proc.h"
#include "tests/kit/heap_census.h"
#include "tests/kit/linked_filter.h"

namespace {

// Casts an entry point to an untyped pointer, so routines of different signatures can share one
// expected array and be compared with table slots.
void* fn(auto f) { return reinterpret_cast<void*>(f); }

}  // namespace

// The expected table grows with the version: slots 0 to 17 from 18, slot 18 from 19, nulls in 19
// to 22 from 23, and nulls in 23 to 33 from 30. The cases sit on both sides of these steps.
TEST(RoutineTable, WritesTheSlotsOfTheHostsVersion) {
    const iwphost::FilterApi& api = iwpkit::linkedFilter();
    void* const firstSlots[18] = {
        fn(api.streamOpen),
        fn(api.streamSection),
        fn(api.streamRead),
        fn(api.streamTell),
        fn(api.streamSeek),
        fn(api.getInfo),
        fn(api.getData),
        fn(api.setData),
        fn(api.localUp),
        fn(api.localDown),
        fn(api.allocProc),
        fn(api.freeProc),
        fn(api.setUser),
        fn(api.setSoRtn),
        fn(api.soDummy),
        nullptr,
        nullptr,
        fn(api.soDummy),
    };
    // Each flag says whether one group of slots is written for that version; a false flag means
    // that the group must keep what the caller had there. Version 65536 + 19 behaves as 19,
    // because its low 16 bits are 19.
    struct Case {
        uint32_t version;
        bool first18, slot18, clears19to22, clears23to33;
    } cases[] = {
        {0, false, false, false, false},        {18, true, false, false, false},
        {19, true, true, false, false},         {22, true, true, false, false},
        {23, true, true, true, false},          {29, true, true, true, false},
        {30, true, true, true, true},           {65535, true, true, true, true},
        {65536, false, false, false, false},  // only the low 16 bits count
        {65536 + 19, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        int sentinelStorage = 0;
        void* const sentinel = &sentinelStorage;
        void* table[routineTableSlots];
        // The fill is an address that is neither null nor a routine, so a slot set to null can be
        // told from a slot that was not written.
        for (void*& slot : table) slot = sentinel;
        EXPECT_EQ(api.getRtns(table, c.version), table);
        for (int i = 0; i < 18; ++i) EXPECT_EQ(table[i], c.first18 ? firstSlots[i] : sentinel) << "slot " << i;
        EXPECT_EQ(table[18], c.slot18 ? fn(api.doSpecial) : sentinel);
        for (int i = 19; i <= 22; ++i) EXPECT_EQ(table[i], c.clears19to22 ? nullptr : sentinel) << "slot " << i;
        for (int i = 23; i <= 33; ++i) EXPECT_EQ(table[i], c.clears23to33 ? nullptr : sentinel) << "slot " << i;
        // These two slots have no flag in the cases: they must be null for every version listed,
        // even for 0, where the slots before them stay as they were.
        EXPECT_EQ(table[34], nullptr);
        EXPECT_EQ(table[35], nullptr);
    }
}

TEST(RoutineTable, TheFiveNoOpNamesAreOneRoutine) {
    const iwphost::FilterApi& api = iwpkit::linkedFilter();
    EXPECT_EQ(api.soDummy(), 0);
    EXPECT_EQ(api.doSpecial(), 0);
    // Equal addresses are checked, not just equal results. doSpecial also returns 0 but is left
    // out of this list, since the test makes no claim that it shares the address.
    for (auto alias : {api.streamClose, api.streamReadRecord, api.getSectionDataFunc, api.setSectionDataFunc})
        EXPECT_EQ(fn(alias), fn(api.soDummy));
}

// Each id is run twice into buffers pre-filled with 0x00 and with 0xFF: the bytes that
// come out the same in both runs are the bytes the answer wrote.
struct InfoAnswer {
    int32_t result;
    std::vector<uint8_t> written;  // from the start of the buffer
    size_t untouchedFrom;          // first byte left alone
};

// Finds the width of an answer without being told it: bytes are collected while both buffers
// agree, and a byte nobody wrote differs, 0x00 against 0xFF. For id 1 the buffers start 36, 0,
// 0x00 and 36, 0, 0xFF, so two bytes count as written. The answer must not depend on the buffer's
// old content, and anything past 32 bytes is outside what this can see.
InfoAnswer askInfo(uint32_t id) {
    uint8_t a[32], b[32];
    std::memset(a, 0x00, sizeof a);
    std::memset(b, 0xFF, sizeof b);
    InfoAnswer ans{iwpkit::linkedFilter().getInfo(a, id), {}, 0};
    EXPECT_EQ(iwpkit::linkedFilter().getInfo(b, id), ans.result);
    while (ans.untouchedFrom < sizeof a && a[ans.untouchedFrom] == b[ans.untouchedFrom])
        ans.written.push_back(a[ans.untouchedFrom++]);
    // The loop above stops at the first difference, so a write further on, after a gap, would be
    // missed there. Here the rest of both buffers must still hold its fill.
    for (size_t i = ans.untouchedFrom; i < sizeof a; ++i) {
        EXPECT_EQ(a[i], 0x00) << "byte " << i << " written after the answer";
        EXPECT_EQ(b[i], 0xFF) << "byte " << i << " written after the answer";
    }
    return ans;
}

// Numbers are expected low byte first: {0xF8, 0x04} is 0x04F8, or 1272. An id without an answer
// must return 0 and leave the buffer alone, which shows as an empty list.
TEST(GetInfo, AnswersEachIdInItsOwnWidth) {
    struct Case {
        uint32_t id;
        int32_t result;
        std::vector<uint8_t> written;
    } cases[] = {
        {0, 0, {}},           {1, 1, {36, 0}},      {2, 1, {0xF8, 0x04}},  // 1272
        {3, 1, {0, 0}},       {4, 1, {0x90, 0x01}},                        // 400
        {5, 1, {0xB8, 0x01}},                                              // 440
        {6, 1, {1, 0}},       {7, 1, {0x01, 0x04}},                        // 1025
        {10, 1, {0, 0}},      {11, 1, {0, 0}},      {13, 1, {0, 0, 0, 0}},
        {14, 0, {}},          {65535, 0, {}},       {65536 + 1, 1, {36, 0}},  // the id is a 16-bit number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        InfoAnswer ans = askInfo(c.id);
        EXPECT_EQ(ans.result, c.result);
        EXPECT_EQ(ans.written, c.written);
    }
}

TEST(GetInfo, BuildDateTimeAndMarkerHaveTheirFixedShapes) {
    InfoAnswer date = askInfo(infoBuildDate);
    EXPECT_EQ(date.result, 1);
    // Eleven characters, such as a month, a day padded with a space and a year, plus the closing
    // zero. The text changes with each build, so only its shape can be checked.
    ASSERT_EQ(date.written.size(), 12u);
    std::string dateText(date.written.begin(), date.written.end() - 1);
    EXPECT_EQ(date.written.back(), 0);
    EXPECT_TRUE(std::regex_match(dateText, std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                                      "( [1-9]|[12][0-9]|3[01]) [0-9]{4}")))
        << dateText;

    InfoAnswer time = askInfo(infoBuildTime);
    EXPECT_EQ(time.result, 1);
    ASSERT_EQ(time.written.size(), 9u);
    std::string timeText(time.written.begin(), time.written.end() - 1);
    EXPECT_EQ(time.written.back(), 0);
    EXPECT_TRUE(std::regex_match(timeText, std::regex("([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]"))) << timeText;

    // Only the result and the width of four bytes are checked here, not the value.
    InfoAnswer marker = askInfo(infoInterfaceMarker);
    EXPECT_EQ(marker.result, 1);
    EXPECT_EQ(marker.written.size(), 4u);
}

TEST(SaveArea, IsZeroAfterAllocationAndCopiesOnlyItsOwn36Bytes) {
    const iwphost::FilterApi& api = iwpkit::linkedFilter();
    FilterProc* proc = api.allocProc();
    ASSERT_NE(proc, nullptr);
    const auto* raw = reinterpret_cast<const uint8_t*>(proc);
    for (size_t i = 0; i < offsetof(FilterProc, self); ++i) ASSERT_EQ(raw[i], 0) << "byte " << i;
    EXPECT_EQ(proc->self, proc);

    // The last 4 of the 40 bytes are a guard: getData must fill 36 and leave these at 0xA5.
    uint8_t out[40];
    std::memset(out, 0xA5, sizeof out);
    api.getData(out, proc);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 36), std::vector<uint8_t>(36, 0));
    EXPECT_EQ(std::vector<uint8_t>(out + 36, out + 40), std::vector<uint8_t>(4, 0xA5));

    // Private state after the save area must survive a restore.
    std::memset(reinterpret_cast<uint8_t*>(proc) + 36, 0x5C, offsetof(FilterProc, hostRoutines) - 36);
    // Taken after the 0x5C fill, so the comparison below covers non-zero private bytes as well as
    // the routine table and self. With zeros there, a restore that cleared them would go
    // unnoticed.
    std::vector<uint8_t> before(raw, raw + sizeof(FilterProc));
    uint8_t saved[40];
    // The values 1, 8, 15 and so on do not repeat within 40 bytes, so a shifted copy would show.
    // Bytes 36 to 39 are offered as well, but setData must not take them.
    for (size_t i = 0; i < sizeof saved; ++i) saved[i] = static_cast<uint8_t>(i * 7 + 1);
    saved[30] = 0xEE;  // the reserved bytes travel too
    saved[31] = 0x77;
    api.setData(saved, proc);
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 36), std::vector<uint8_t>(saved, saved + 36));
    EXPECT_EQ(std::vector<uint8_t>(raw + 36, raw + sizeof(FilterProc)),
              std::vector<uint8_t>(before.begin() + 36, before.end()));
    EXPECT_EQ(proc->save.reserved[0], 0xEE);
    EXPECT_EQ(proc->save.reserved[1], 0x77);

    std::memset(out, 0xA5, sizeof out);
    api.getData(out, proc);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 36), std::vector<uint8_t>(saved, saved + 36));
    EXPECT_EQ(out[36], 0xA5);
    api.freeProc(proc);
}

TEST(Instance, AllocationFailureGivesNull) {
    iwpkit::failAllocation(0);
    FilterProc* proc = iwpkit::linkedFilter().allocProc();
    // The setting is put back before the check, so it does not stay armed beyond the one allocProc
    // call under test.
    iwpkit::failAllocation(-1);
    EXPECT_EQ(proc, nullptr);
}

TEST(Instance, FreeingACopyReleasesTheOriginalAllocation) {
    const iwphost::FilterApi& api = iwpkit::linkedFilter();
    auto copy = std::make_unique<FilterProc>();
    // Counted after the copy is made, so the copy's own memory cannot disturb the difference of
    // one block.
    long inUseBefore = iwpkit::filterBlocksInUse();
    FilterProc* proc = api.allocProc();
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(iwpkit::filterBlocksInUse(), inUseBefore + 1);
    std::memcpy(copy.get(), proc, sizeof(FilterProc));
    api.freeProc(copy.get());  // frees proc, not the copy (a wrong free would abort here)
    EXPECT_EQ(iwpkit::filterBlocksInUse(), inUseBefore) << "the original record is still allocated";

    // After the first free, self still holds the address of the released record. It must be
    // cleared before the next call, or that block would be freed twice. The copy itself belongs to
    // the unique_ptr.
    copy->self = nullptr;
    api.freeProc(copy.get());  // a record without self: nothing to release
}

// The sink routines: every host routine the filter calls delivers to whichever sink its
// user values name, and only to a live one.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "formats/registry.h"
#include "formats/text_writer.h"
#include "host/recording_host.h"
#include "host/sink_routines.h"
#include "tests/kit/sink_conversion.h"

using namespace iwphost;
using iwpkit::latin1;

TEST(SinkRoutines, DeliverToAnySinkAndKeepTheCounts) {
    TextWriter writer(std::cout, latin1());
    const auto u1 = reinterpret_cast<uintptr_t>(static_cast<HostSink*>(&writer));
    auto emitChar = reinterpret_cast<SOEmitCharFn>(sinkRoutine(Routine::emitChar));
    auto emitBreak = reinterpret_cast<SOEmitBreakFn>(sinkRoutine(Routine::emitBreak));
    auto emitTabStop = reinterpret_cast<SOEmitTabStopFn>(sinkRoutine(Routine::emitTabStop));
    emitChar(65, u1, sinkCheckValue);
    emitBreak(1, 0, u1, sinkCheckValue);
    emitChar(66, u1, 99);
    emitTabStop(nullptr, u1, sinkCheckValue);
    emitBreak(2, 0, u1, sinkCheckValue);
    EXPECT_EQ(writer.callsDelivered(), 5u);
    EXPECT_EQ(writer.charactersDelivered(), 2u);
    EXPECT_EQ(writer.paragraphBreaks(), 1u);
    EXPECT_EQ(writer.documentEnds(), 1u);
    ASSERT_EQ(writer.faults().size(), 2u);
    EXPECT_EQ(writer.faults()[0], "SOEmitChar 66 arrived with user2 99 instead of " + std::to_string(sinkCheckValue));
    EXPECT_EQ(writer.faults()[1], "SOEmitTabStop called with a null TabStopDef");

    // A user1 that names no live sink goes nowhere and is counted.
    const size_t strayBefore = strayCalls().count;
    emitChar(67, sinkCheckValue, u1);
    EXPECT_EQ(strayCalls().count, strayBefore + 1);
    EXPECT_EQ(writer.callsDelivered(), 5u);
}

// The character routine, the shared one and the one bound to a writer type alike, keeps
// its checks whether or not a session has marked the writer as the sink of the call in
// progress: a wrong user2 is a fault, a user1 that names no live sink (one destroyed
// since it was last seen included) goes nowhere, and a live sink of another type still
// gets its call.
TEST(SinkRoutines, TheCharacterRoutinesDeliverOnlyToLiveSinks) {
    SOEmitCharFn typed = nullptr;
    for (const Registration& reg : registrationsFor(Format::text))
        if (reg.id == routineId(Routine::emitChar)) typed = reinterpret_cast<SOEmitCharFn>(reg.routine);
    ASSERT_NE(typed, nullptr);
    const auto shared = reinterpret_cast<SOEmitCharFn>(sinkRoutine(Routine::emitChar));
    ASSERT_NE(typed, shared);
    auto user1Of = [](HostSink& sink) { return reinterpret_cast<uintptr_t>(&sink); };

    for (bool writerActive : {false, true})
        for (SOEmitCharFn emitChar : {shared, typed}) {
            SCOPED_TRACE(std::string(writerActive ? "the writer active" : "no sink active") +
                         (emitChar == typed ? ", the typed routine" : ", the shared routine"));
            std::ostringstream out;
            TextWriter writer(out, latin1());
            std::optional<ActiveSinkScope> active;
            if (writerActive) active.emplace(writer);
            RecordingHost other;
            const size_t strayBefore = strayCalls().count;
            emitChar('A', user1Of(writer), sinkCheckValue);
            emitChar('B', user1Of(writer), sinkCheckValue);
            emitChar('C', user1Of(writer), 99);
            emitChar('D', user1Of(other), sinkCheckValue);
            emitChar('E', user1Of(writer), sinkCheckValue);
            emitChar('F', sinkCheckValue, user1Of(writer));
            auto gone = std::make_unique<TextWriter>(out, latin1());
            const uintptr_t goneUser1 = user1Of(*gone);
            emitChar('G', goneUser1, sinkCheckValue);
            emitChar('G', goneUser1, sinkCheckValue);
            gone.reset();
            emitChar('H', goneUser1, sinkCheckValue);

            ASSERT_TRUE(writer.finish());
            EXPECT_EQ(out.str(), "ABCE");
            EXPECT_EQ(writer.charactersDelivered(), 4u);
            EXPECT_EQ(writer.callsDelivered(), 4u);
            ASSERT_EQ(writer.faults().size(), 1u);
            EXPECT_EQ(writer.faults()[0],
                      "SOEmitChar 67 arrived with user2 99 instead of " + std::to_string(sinkCheckValue));
            EXPECT_EQ(toText(other.calls()), "SOEmitChar 68\n");
            EXPECT_EQ(strayCalls().count, strayBefore + 2);
        }
}

// The sink of the call in progress may be destroyed inside that call, and another sink of
// another type may later stand at the same address: neither is taken for the one that was
// active.
TEST(SinkRoutines, AnActiveSinkDestroyedInItsCallIsActiveNoMore) {
    SOEmitCharFn typed = nullptr;
    for (const Registration& reg : registrationsFor(Format::text))
        if (reg.id == routineId(Routine::emitChar)) typed = reinterpret_cast<SOEmitCharFn>(reg.routine);
    ASSERT_NE(typed, nullptr);
    std::ostringstream out;
    auto writer = std::make_unique<TextWriter>(out, latin1());
    const auto user1 = reinterpret_cast<uintptr_t>(static_cast<HostSink*>(writer.get()));
    ActiveSinkScope active(*writer);
    typed('A', user1, sinkCheckValue);
    writer.reset();
    const size_t strayBefore = strayCalls().count;
    typed('B', user1, sinkCheckValue);
    EXPECT_EQ(strayCalls().count, strayBefore + 1);

    // Whatever the allocator hands out next, a recorder there gets its call as a recorder.
    auto recorder = std::make_unique<RecordingHost>();
    typed('C', reinterpret_cast<uintptr_t>(static_cast<HostSink*>(recorder.get())), sinkCheckValue);
    EXPECT_EQ(toText(recorder->calls()), "SOEmitChar 67\n");
}

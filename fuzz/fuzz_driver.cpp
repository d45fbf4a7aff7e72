/*
 * Runs the filter against a simulated host that can misbehave, and aborts at the first broken
 * invariant. runConversion() builds an Instance, which ties a FuzzIo and the host routines to a
 * Checker; during each VwStreamRead the filter calls back into Checker::call(), which checks,
 * records and answers. The Checker outlives the instances, so its counts span a save and resume,
 * while each new instance starts its I/O counts from zero. Routines and user values are set before
 * the stream is opened, and a saved position is restored before the next read.
 */
#include "fuzz/fuzz_driver.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "boundary/filter_proc.h"
#include "input/local_stream.h"
#include "platform/tvkut.h"
#include "tests/kit/heap_census.h"

using namespace iwp;

namespace iwpfuzz {

// Both the start and the length are clamped, so a short input gives a short span and not an error:
// with 3 bytes left, take(7) returns those 3 and the next call returns an empty span. The span is
// a view of the input, not a copy.
std::span<const uint8_t> FuzzInput::take(size_t n) {
    const size_t from = std::min(at_, size_);
    const size_t k = std::min(n, size_ - from);
    at_ = from + k;
    return {data_ + from, k};
}

// Does not return, and callers rely on that: emitTabStop() reads through its pointer right after
// the null check. The abort is what the fuzzer notices as a crash, and the flush comes first
// because abort() need not write out pending output.
void fail(const std::string& what) {
    std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// ---- I/O ----------------------------------------------------------------------------

struct FuzzIoOps {
    // The filter hands back only the HostIo pointer; the object behind it is found through the
    // owner that the FuzzIo constructor stored.
    static FuzzIo& self(HostIo* io) { return *iwphost::HostIoHandle<FuzzIo>::ownerOf(io); }

    // Ordinals start at 1, which leaves 0 free to mean no fault. With failing at 3, the third call
    // alone fails, or the third and all later ones when fromThen is set.
    static bool faultHits(uint32_t ordinal, uint32_t failing, bool fromThen, bool healed) {
        if (healed || failing == 0) return false;
        return fromThen ? ordinal >= failing : ordinal == failing;
    }

    static int32_t IWP_CDECL read(HostIo* io, void* buffer, uint32_t count, uint32_t* bytesRead) {
        FuzzIo& h = self(io);
        // Counted before any fault is applied, so failed reads also use up the I/O budget that
        // runConversion() enforces.
        const uint32_t ordinal = static_cast<uint32_t>(++h.counts_.reads);
        *bytesRead = 0;
        // A failing read leaves the position and the buffer as they were and reports 0 bytes.
        if (faultHits(ordinal, h.faults_.failingRead, h.faults_.readsFailFromThen, h.healed_)) return 1;
        uint64_t n = 0;
        if (h.position_ >= 0 && static_cast<uint64_t>(h.position_) < h.bytes_.size())
            n = std::min<uint64_t>(count, h.bytes_.size() - static_cast<uint64_t>(h.position_));
        bool overReports = h.faults_.overReportingRead != 0 && ordinal >= h.faults_.overReportingRead;
        // Past its data such a host would give bytes for ever; the filter ends that at the
        // 2 GB that its offsets reach, which is seconds of reading. The fuzzed host gives
        // 256 KB of them and then reports the end, so that the fuzzer spends its
        // time elsewhere; tests/reliability drives the endless host to the filter's bound.
        if (overReports && n == 0 && h.pastEnd_ >= FuzzIo::endlessBytes) overReports = false;
        // Counts just the bytes made up beyond the data: a request for 1024 with 100 left adds
        // 924.
        if (overReports && n < count) h.pastEnd_ += count - n;
        // n / 2 + 1 cannot reach 0, which would look like the end of the data: 10 becomes 6, and 2
        // stays 2. A host that over-reports with a filled buffer is left out, since its zeros
        // would then cover real data and the same offset could read differently next time.
        if ((!overReports || h.faults_.staleOverReports) && h.faults_.shortReadEvery != 0 &&
            ordinal % h.faults_.shortReadEvery == 0 && n > 1)
            n = n / 2 + 1;
        // The guard also keeps the pointer sum from being formed when the position lies past the
        // data.
        if (n > 0) std::copy_n(h.bytes_.data() + h.position_, n, static_cast<uint8_t*>(buffer));
        h.counts_.bytesRead += n;
        if (overReports && h.faults_.staleOverReports) {
            // The same, but the host wrote only part of the buffer: the rest keeps the
            // bytes of an earlier read, so an offset can read differently from one read
            // to the next.
            h.position_ += static_cast<int64_t>(n);
            *bytesRead = count + 1 + (ordinal & 0xFFF);
            return 0;
        }
        if (overReports) {
            // A host that fills the whole buffer (zeros past the end of its data) and then
            // reports more than it was asked for: the filter must not believe the count.
            // The bytes it gives for an offset are the same on every read, as a host's
            // data must be for the filter's walks to end.
            std::fill(static_cast<uint8_t*>(buffer) + n, static_cast<uint8_t*>(buffer) + count, 0);
            // The position moves by the bytes really put in the buffer, not by the larger count
            // reported below.
            h.position_ += count;
            *bytesRead = count + 1 + (ordinal & 0xFFF);
            return 0;
        }
        h.position_ += static_cast<int64_t>(n);
        *bytesRead = static_cast<uint32_t>(n);
        return 0;
    }

    // Both seek forms come through here, so one ordinal runs across them and a chosen failing seek
    // hits whichever form is used. A refused seek leaves the position alone. An offset past the
    // end is accepted; an ordinary read there gives 0 bytes.
    static int32_t moveTo(FuzzIo& h, uint32_t origin, int64_t offset) {
        const uint32_t ordinal = static_cast<uint32_t>(++h.counts_.seeks);
        if (faultHits(ordinal, h.faults_.failingSeek, h.faults_.seeksFailFromThen, h.healed_)) return 1;
        if (origin != 0 || offset < 0) return 2;
        h.position_ = offset;
        return 0;
    }

    static int32_t IWP_CDECL seek(HostIo* io, uint32_t origin, int32_t offset) {
        return moveTo(self(io), origin, offset);
    }

    static int32_t IWP_CDECL seek64(HostIo* io, uint32_t origin, uint32_t lo, int32_t hi) {
        const int64_t offset = iwphost::seek64Offset(lo, hi);
        return moveTo(self(io), origin, offset);
    }

    static int32_t IWP_CDECL tell(HostIo* io, uint32_t* position) {
        FuzzIo& h = self(io);
        h.counts_.tells += 1;
        *position = static_cast<uint32_t>(h.position_);
        return 0;
    }

    static int32_t IWP_CDECL tell64(HostIo* io, int64_t* position) {
        FuzzIo& h = self(io);
        h.counts_.tells += 1;
        *position = h.position_;
        return 0;
    }

    static int32_t IWP_CDECL getInfo(HostIo* io, uint32_t id, void*) {
        FuzzIo& h = self(io);
        h.counts_.infos += 1;
        // Must agree with the constructor, which fills in seek64 and tell64 under the same flag: a
        // yes without them would invite calls to routines that were not set.
        return id == hostIoInfo64BitOps && h.faults_.with64BitOps ? 0 : 3;
    }
};

FuzzIo::FuzzIo(std::vector<uint8_t> bytes, IoFaults faults) : bytes_(std::move(bytes)), faults_(faults) {
    // The callbacks find this object by its address, so it must stay where it is while the filter
    // holds the HostIo.
    handle_.owner = this;
    handle_.io.read = &FuzzIoOps::read;
    handle_.io.seek = &FuzzIoOps::seek;
    handle_.io.tell = &FuzzIoOps::tell;
    handle_.io.getInfo = &FuzzIoOps::getInfo;
    if (faults_.with64BitOps) {
        handle_.io.seek64 = &FuzzIoOps::seek64;
        handle_.io.tell64 = &FuzzIoOps::tell64;
    }
}

// ---- Output routines and their checks -------------------------------------------------

std::string toText(const Call& c) {
    std::string s = "routine " + std::to_string(c.routine);
    for (int64_t a : c.args) s += ' ' + std::to_string(a);
    return s;
}

namespace {

// Registered as the second user value; call() expects it back unchanged with every host call.
constexpr uintptr_t checkValue = 0x1A5E'C0DE;
// Bounds the memory of a recording at 2,097,152 calls.
constexpr size_t maxRecordedCalls = 1u << 21;

// The host's side of a conversion, holding state of different lifetimes: calls_, reads_ and
// answerIndex_ run on through every resume, attrs_ lasts for one read, and seen_ until a stream
// change or a restored position.
class Checker {
public:
    Checker(const ConversionPlan& plan, size_t fileSize, bool record)
        : plan_(plan), fileSize_(fileSize), record_(record), seen_(fileSize + 1, false) {}

    void attach(FilterProc* proc, LocalStream* stream) {
        proc_ = proc;
        stream_ = stream;
    }
    // The opening of every read announces what is on again: the host forgets.
    void startRead() {
        // Without this, an attribute announced again at the opening of a read would count as
        // switched on twice.
        attrs_.fill(0);
        reads_ += 1;
    }
    void forgetSeenText() { std::fill(seen_.begin(), seen_.end(), false); }
    // A restored position starts the host's view afresh.
    void startPosition() {
        // An earlier position may have reached the end of the document, and with the flag still
        // set the first call after the restore would fail. The attributes need no reset here,
        // because startRead() clears them before each read.
        ended_ = false;
        tabListOpen_ = false;
        forgetSeenText();
    }

    int32_t call(uint32_t routine, std::array<int64_t, 4> args, uintptr_t user2) {
        if (user2 != checkValue) fail("a host call arrived with a wrong user value");
        if (ended_)
            fail("a host call after the end of the document: " +
                 toText({routine, {args[0], args[1], args[2], args[3]}}));
        calls_ += 1;
        // Recorded ahead of the switch, so the final document break is part of the transcript too.
        if (record_) {
            transcript_.calls.push_back({routine, {args[0], args[1], args[2], args[3]}});
            // The whole list is dropped, not just its tail, and the truncated mark tells a caller
            // that there is nothing complete to compare.
            if (transcript_.calls.size() > maxRecordedCalls) {
                record_ = false;
                transcript_.calls = {};
                transcript_.truncated = true;
            }
        }
        checkProportional();
        switch (routine) {
            case SOEmitCharId: checkRevisit(); break;
            case SOEmitSpecialId:
                // Another stream may lead through blocks already read, so its text may come again.
                // The count also raises the budget, which allows for one more pass over the file.
                if (args[0] == specialStreamChange) {
                    streamChanges_ += 1;
                    std::fill(seen_.begin(), seen_.end(), false);
                }
                break;
            case SOEmitTabStopId:
                if (!tabListOpen_) fail("SOEmitTabStop outside a 21/23 bracket");
                break;
            case SOSetFormatId: setFormat(args); break;
            case SOEmitBreakId:
                if (args[1] != 0) fail("SOEmitBreak with a second argument other than 0");
                if (tabListOpen_) fail("a break inside a 21/23 bracket");
                // Returns before an answer is taken, so the document's end does not use up one of
                // the planned paragraph answers.
                if (args[0] == breakDocument) {
                    ended_ = true;
                    return 0;
                }
                return answerParagraphBreak();
            default: break;
        }
        return 0;
    }

    bool ended() const { return ended_; }
    uint32_t reads() const { return reads_; }
    uint64_t streamChanges() const { return streamChanges_; }
    Transcript& transcript() { return transcript_; }

    // What a conversion may cost, in host calls and I/O operations: proportional to the
    // file for each pass over a stream (a header may list one stream many times) and for
    // each read (whose opening re-reads and re-sends the format line in force).
    uint64_t budget() const {
        // The added 64 KB gives small files a workable floor. For a file of 10,240 bytes the unit
        // is 75,776; in the first read, with no stream change, the budget is 64 * 75,776 * 3 =
        // 14,548,992. Host calls may reach four times that and I/O operations eight times.
        const uint64_t unit = fileSize_ + 64 * 1024;
        return 64 * unit * (streamChanges_ + 2 + reads_);
    }

private:
    void checkProportional() {
        // Tested on every call and not after the read, so that a filter looping inside one
        // VwStreamRead is stopped while it loops.
        if (calls_ > 4 * budget()) fail("more host calls than the file's size allows");
    }

    void checkRevisit() {
        if (stream_ == nullptr) return;
        // The byte just handed out lies before the reader, unless it was a block's last
        // content byte: then the reader has moved on to another block, or stands on that
        // byte again when the text ends at that block end, and the byte's offset is not
        // known.
        const uint32_t at = currentOffset(stream_);
        // With the reader at 1500 the byte marked is 1499; positions 2045 and 2048 are passed
        // over. Leaving out multiples of 1024 also covers 0, for which at - 1 would wrap around.
        if (at % 1024 == 0 || at % 1024 == 1021 || at > fileSize_) return;
        if (seen_[at - 1])
            fail("the text at offset " + std::to_string(at - 1) + " reached the host twice in one stream");
        seen_[at - 1] = true;
    }

    void setFormat(const std::array<int64_t, 4>& a) {
        switch (a[0]) {
            case formatTabListOpen:
                if (tabListOpen_) fail("a tab-stop list opened inside another");
                tabListOpen_ = true;
                break;
            case formatTabListClose:
                if (!tabListOpen_) fail("a tab-stop list closed that was not open");
                tabListOpen_ = false;
                break;
            case formatAttribute: {
                // Has to precede the lookup, as the id indexes an array of 32.
                if (a[1] < 0 || a[1] >= 32) fail("an attribute id out of range");
                uint8_t& on = attrs_[static_cast<size_t>(a[1])];
                if (a[2] == 1 && on) fail("attribute " + std::to_string(a[1]) + " switched on twice");
                if (a[2] == 0 && !on) fail("attribute " + std::to_string(a[1]) + " switched off while off");
                on = a[2] == 1;
                break;
            }
            default: break;
        }
    }

    // The planned bytes are used in turn and start over at the end, with the low two bits choosing
    // the form: bytes 5 and 2 give 1, 0x10001, 1, 0x10001 and so on. The index is not reset on a
    // resume, so a resumed run that sends the same calls also gets the same answers.
    int32_t answerParagraphBreak() {
        if (plan_.breaks.stopAtEveryParagraph) return 1;
        const auto& answers = plan_.breaks.answers;
        if (answers.empty()) return 0;
        const uint8_t a = answers[answerIndex_++ % answers.size()];
        static constexpr int32_t forms[] = {0, 1, 0x10001, 2};
        return forms[a & 3];
    }

    // Held by reference, so the plan must outlive the checker.
    const ConversionPlan& plan_;
    size_t fileSize_;
    bool record_;
    FilterProc* proc_ = nullptr;
    LocalStream* stream_ = nullptr;
    std::vector<bool> seen_;
    std::array<uint8_t, 32> attrs_{};
    bool tabListOpen_ = false;
    bool ended_ = false;
    uint64_t calls_ = 0;
    uint64_t streamChanges_ = 0;
    uint32_t reads_ = 0;
    size_t answerIndex_ = 0;
    Transcript transcript_;
};

// The first user value is the checker's address, set by VwSetUser in Instance, so the checker must
// outlive each instance that uses it.
Checker& checkerOf(uintptr_t user1) { return *reinterpret_cast<Checker*>(user1); }

// These routines widen their arguments to four numbers, with 0 for those a routine lacks, so that
// all calls are checked and recorded in one form.
int32_t IWP_CDECL emitChar(uint32_t ch, uintptr_t u1, uintptr_t u2) {
    if (ch < 32 || ch > 255) fail("SOEmitChar with " + std::to_string(ch));
    return checkerOf(u1).call(SOEmitCharId, {ch, 0, 0, 0}, u2);
}
int32_t IWP_CDECL emitSpecial(uint32_t code, uintptr_t u1, uintptr_t u2) {
    return checkerOf(u1).call(SOEmitSpecialId, {code, 0, 0, 0}, u2);
}
int32_t IWP_CDECL emitTabStop(const TabStopDef* stop, uintptr_t u1, uintptr_t u2) {
    if (stop == nullptr) fail("SOEmitTabStop with no stop");
    // The stop's fields are read during the call and the pointer is not kept.
    return checkerOf(u1).call(SOEmitTabStopId, {stop->type, stop->alignChar, stop->leaderChar, stop->position}, u2);
}
int32_t IWP_CDECL emitBreak(uint32_t code, uint32_t zero, uintptr_t u1, uintptr_t u2) {
    return checkerOf(u1).call(SOEmitBreakId, {code, zero, 0, 0}, u2);
}
int32_t IWP_CDECL startSection(uint32_t a, uint32_t b, uint32_t c, uintptr_t u1, uintptr_t u2) {
    return checkerOf(u1).call(SOStartSectionId, {a, b, c, 0}, u2);
}
int32_t IWP_CDECL setLineSpacing(uint32_t kind, int32_t twips, uint32_t b, uint32_t c, uintptr_t u1, uintptr_t u2) {
    return checkerOf(u1).call(SOSetLineSpacingId, {kind, twips, b, c}, u2);
}
int32_t IWP_CDECL setFormat(uint32_t selector, int32_t a, int32_t b, int32_t c, uintptr_t u1, uintptr_t u2) {
    return checkerOf(u1).call(SOSetFormatId, {selector, a, b, c}, u2);
}

// The option is global, so a value left behind would carry over into the next input. Each run
// declares this object first, which sets the option before the instance exists and clears it after
// the instance is gone.
class ScopedBufferOption {
public:
    explicit ScopedBufferOption(std::optional<uint32_t> kb) {
        if (kb) {
            const uint32_t words[4] = {*kb, 0, 0, 0};
            UTSetGlobalOption(bufferSizeOption, words, sizeof words);
        } else {
            // Clears the option instead of leaving it alone, so the run does not depend on what
            // was set before.
            UTSetGlobalOption(bufferSizeOption, nullptr, 0);
        }
    }
    ~ScopedBufferOption() { UTSetGlobalOption(bufferSizeOption, nullptr, 0); }
    ScopedBufferOption(const ScopedBufferOption&) = delete;
    ScopedBufferOption& operator=(const ScopedBufferOption&) = delete;
};

// One instance of the filter over one I/O object, released in reverse order.
struct Instance {
    std::unique_ptr<FuzzIo> io;
    FilterProc* proc = nullptr;
    LocalStream* stream = nullptr;

    // Routines, user values and the checker's stream pointer are all in place before VwStreamOpen,
    // so a host call made from there on finds a working checker.
    Instance(const std::vector<uint8_t>& file, const IoFaults& faults, Checker& checker) {
        io = std::make_unique<FuzzIo>(file, faults);
        proc = VwAllocProc();
        if (proc == nullptr) fail("VwAllocProc gave no instance");
        VwLocalUp(io->hostIo(), &stream, proc);
        if (stream == nullptr) fail("VwLocalUp gave no reader");
        VwSetSoRtn(SOEmitCharId, reinterpret_cast<HostRoutine>(&emitChar), proc);
        VwSetSoRtn(SOEmitSpecialId, reinterpret_cast<HostRoutine>(&emitSpecial), proc);
        VwSetSoRtn(SOEmitTabStopId, reinterpret_cast<HostRoutine>(&emitTabStop), proc);
        VwSetSoRtn(SOEmitBreakId, reinterpret_cast<HostRoutine>(&emitBreak), proc);
        VwSetSoRtn(SOStartSectionId, reinterpret_cast<HostRoutine>(&startSection), proc);
        VwSetSoRtn(SOSetLineSpacingId, reinterpret_cast<HostRoutine>(&setLineSpacing), proc);
        VwSetSoRtn(SOSetFormatId, reinterpret_cast<HostRoutine>(&setFormat), proc);
        VwSetUser(reinterpret_cast<uintptr_t>(&checker), checkValue, proc);
        checker.attach(proc, stream);
        uint32_t info[2] = {0, 0};
        VwStreamOpen(stream, 0, 0, info, proc);
        // The record was zeroed beforehand, so one that the filter left untouched fails here as
        // well.
        if (info[0] != 120 || info[1] != 65792) fail("VwStreamOpen filled the information record wrongly");
    }
    // The reader goes before the instance it was made with. The io member is destroyed only after
    // this body, so its HostIo can still be compared with the one handed back.
    ~Instance() {
        HostIo* back = nullptr;
        VwLocalDown(stream, &back);
        VwFreeProc(proc);
        if (back != io->hostIo()) fail("VwLocalDown handed back another HostIo");
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
};

// startRead() comes first because the host calls arrive inside VwStreamRead. The allocation count
// must be equal on both sides: a read has to manage with memory obtained earlier.
void readOnce(Instance& inst, Checker& checker) {
    checker.startRead();
    const long before = iwpkit::filterAllocations();
    VwStreamRead(inst.stream, inst.proc);
    if (iwpkit::filterAllocations() != before) fail("the filter allocated during VwStreamRead");
}

// VwStreamTell has to run before VwGetData, so that the area copied out describes the current
// position. restore() mirrors it: data first, then the seek.
std::array<uint8_t, saveAreaSize> savePosition(Instance& inst) {
    std::array<uint8_t, saveAreaSize> saved{};
    VwStreamTell(inst.stream, inst.proc);
    VwGetData(saved.data(), inst.proc);
    return saved;
}

void restore(Instance& inst, const std::array<uint8_t, saveAreaSize>& saved) {
    VwSetData(saved.data(), inst.proc);
    VwStreamSeek(inst.stream, inst.proc);
}

}  // namespace

// The bytes are taken in a fixed order: mode, breaks, the answers if there are any, resume.
// Changing that order changes what every stored input means.
ConversionPlan ConversionPlan::from(FuzzInput& in) {
    ConversionPlan p;
    const uint8_t mode = in.byte();
    static constexpr uint32_t buffers[] = {0, 1, 2, 4, 64};
    // Remainders 0 to 4 pick a buffer size and 5 leaves it unset. The same byte also decides on
    // the 64-bit operations: mode 13 gives remainder 1, so 1 KB, and has bit 0x08 set, so they are
    // off.
    const uint8_t b = mode % 6;
    if (b < 5) p.bufferKb = buffers[b];
    p.faults.with64BitOps = (mode & 0x08) == 0;
    const uint8_t breaks = in.byte();
    p.breaks.stopAtEveryParagraph = (breaks & 0x01) != 0;
    if (!p.breaks.stopAtEveryParagraph) {
        // Takes up to seven bytes: a breaks value of 0x06 asks for three. When every paragraph
        // stops, none are taken and the resume byte follows directly.
        const auto answers = in.take((breaks >> 1) & 7);
        p.breaks.answers.assign(answers.begin(), answers.end());
    }
    const uint8_t resume = in.byte();
    // For example, 0x13 resumes after read 3 in a fresh instance and announces the section, while
    // 0x60 resumes before every read after the first.
    p.resumeAfterRead = resume & 0x0F;
    p.resumeInFreshInstance = (resume & 0x10) != 0;
    p.resumeBeforeEveryRead = (resume & 0x60) == 0x60;
    p.announceSection = (resume & 0x80) == 0;
    if (p.resumeBeforeEveryRead || (p.resumeAfterRead != 0 && p.resumeInFreshInstance)) p.maxReads = 2048;
    return p;
}

// Loads the given save areas one after another into a single instance, so each meets the state
// that the one before it left. readsFirst moves the instance into the document beforehand, and
// without seek the reads follow VwSetData directly. Nothing is recorded; the checks alone decide.
void runSaveAreas(const std::vector<uint8_t>& file, const ConversionPlan& plan, uint32_t readsFirst,
                  const std::vector<std::array<uint8_t, saveAreaSize>>& areas, bool seek, uint32_t readsEach) {
    ScopedBufferOption option(plan.bufferKb);
    Checker checker(plan, file.size(), false);
    Instance inst(file, plan.faults, checker);
    for (uint32_t k = 0; k < readsFirst && !checker.ended(); ++k) readOnce(inst, checker);
    for (const auto& area : areas) {
        checker.startPosition();
        VwSetData(area.data(), inst.proc);
        if (seek) {
            const long before = iwpkit::filterAllocations();
            VwStreamSeek(inst.stream, inst.proc);
            if (iwpkit::filterAllocations() != before) fail("the filter allocated during VwStreamSeek");
        }
        for (uint32_t k = 0; k < readsEach && !checker.ended(); ++k) readOnce(inst, checker);
    }
}

Transcript runConversion(const std::vector<uint8_t>& file, const ConversionPlan& plan) {
    ScopedBufferOption option(plan.bufferKb);
    const bool freshInstances = plan.resumeBeforeEveryRead || (plan.resumeAfterRead != 0 && plan.resumeInFreshInstance);
    Checker checker(plan, file.size(), true);
    auto inst = std::make_unique<Instance>(file, plan.faults, checker);
    IoCounts io{};
    if (plan.announceSection) VwStreamSection(inst->stream, inst->proc);
    for (;;) {
        if (checker.ended()) break;
        // Tested before reading, so at most maxReads reads are made.
        if (checker.reads() == plan.maxReads) {
            // In fresh instances a cyclic file can give the same text again: only the
            // host's cap ends it. Elsewhere the reads are bounded by the file.
            if (freshInstances) break;
            fail("the document did not end within the host's cap of reads");
        }
        // For a file of 10,240 bytes with no stream change the bound is 4 * 12,288 = 49,152 reads.
        if (!freshInstances && checker.reads() > 4 * (checker.streamChanges() + 1) * (file.size() + 2048))
            fail("more reads than the file's size allows");
        // Before the first read there is no position worth saving, and the test also keeps a
        // resumeAfterRead of 0 from matching. Since the read count grows on each round, a single
        // planned resume happens once.
        const bool resumeNow = checker.reads() > 0 &&
                               (plan.resumeBeforeEveryRead || checker.reads() == plan.resumeAfterRead);
        if (resumeNow) {
            const auto saved = savePosition(*inst);
            if (plan.resumeBeforeEveryRead || plan.resumeInFreshInstance) {
                // The counts live in the FuzzIo, which goes with the instance, so they are added
                // up before the reset.
                const IoCounts& c = inst->io->counts();
                io.reads += c.reads, io.seeks += c.seeks, io.tells += c.tells, io.infos += c.infos,
                    io.bytesRead += c.bytesRead;
                // Released before the next one is built, so two instances do not exist side by
                // side; the saved area is already a copy of its own.
                inst.reset();
                // Only the choice of 64-bit operations is carried over. A new FuzzIo numbers its
                // reads from 1 again, so a planned fault would otherwise strike once more in each
                // fresh instance.
                inst = std::make_unique<Instance>(file, IoFaults{plan.faults.with64BitOps}, checker);
            }
            // A resumed position starts the stream's map of entered blocks afresh, in the
            // same instance as in a fresh one: text before the save may come again.
            checker.forgetSeenText();
            restore(*inst, saved);
        }
        readOnce(*inst, checker);
        if (inst->io->counts().total() > 8 * checker.budget()) fail("more I/O than the file's size allows");
    }
    const IoCounts& c = inst->io->counts();
    io.reads += c.reads, io.seeks += c.seeks, io.tells += c.tells, io.infos += c.infos, io.bytesRead += c.bytesRead;
    // Released here so that the checks in its destructor run before a transcript is returned.
    inst.reset();
    Transcript t = std::move(checker.transcript());
    t.reads = checker.reads();
    t.ended = checker.ended();
    t.io = io;
    return t;
}

}  // namespace iwpfuzz

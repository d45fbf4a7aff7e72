// The host that the fuzz targets drive the filter with: an I/O object over bytes in
// memory that can fail, shorten or over-report chosen operations, and output routines
// that check, call by call, what every conversion must keep to. A broken rule aborts
// with a message, which libFuzzer reports as a crash and the replay tests as a failure.
//
//   FuzzInput in(data, size);
//   ConversionPlan plan = ConversionPlan::from(in);     // buffer, I/O path, breaks, resume
//   Transcript t = runConversion(in.rest(), plan);       // checks as it goes
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "boundary/iwpfilter.h"
#include "host/io_slots.h"

struct FilterProc;

namespace iwpfuzz {

// Takes the leading bytes of an input as choices; once they run out, every choice is 0.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t word() { return byte() | static_cast<uint32_t>(byte()) << 8; }
    std::span<const uint8_t> take(size_t n);
    std::vector<uint8_t> rest() const { return {data_ + std::min(at_, size_), data_ + size_}; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

[[noreturn]] void fail(const std::string& what);

// What the I/O object does wrong, and when. Ordinals count from 1; 0 means never.
struct IoFaults {
    bool with64BitOps = true;
    uint32_t failingRead = 0;        // this read fails ...
    bool readsFailFromThen = false;  // ... and every later one too
    uint32_t failingSeek = 0;        // seek and seek64 calls, counted together
    bool seeksFailFromThen = false;
    uint32_t shortReadEvery = 0;     // every n-th read returns only part of what it could
    uint32_t overReportingRead = 0;  // from this read on, each fills the buffer and reports more
    bool staleOverReports = false;   // ... but fills only part of it, as a short read would
};

// The operations the filter called, by kind.
struct IoCounts {
    uint64_t reads = 0, seeks = 0, tells = 0, infos = 0, bytesRead = 0;
    uint64_t total() const { return reads + seeks + tells + infos; }
};

class FuzzIo {
public:
    FuzzIo(std::vector<uint8_t> bytes, IoFaults faults);
    FuzzIo(const FuzzIo&) = delete;
    FuzzIo& operator=(const FuzzIo&) = delete;

    HostIo* hostIo() { return &handle_.io; }
    const IoCounts& counts() const { return counts_; }
    // A fault that lasts may end: every operation succeeds from now on.
    void heal() { healed_ = true; }

private:
    friend struct FuzzIoOps;
    iwphost::HostIoHandle<FuzzIo> handle_{};
    std::vector<uint8_t> bytes_;
    IoFaults faults_;
    IoCounts counts_;
    int64_t position_ = 0;
    uint64_t pastEnd_ = 0;  // bytes an over-reporting read gave past the data
    bool healed_ = false;
    static constexpr uint64_t endlessBytes = 256u << 10;
};

// One host call as the checks record it: the routine id and its own arguments.
struct Call {
    uint32_t routine;
    int64_t args[4];
    friend bool operator==(const Call&, const Call&) = default;
};
std::string toText(const Call& c);

// How the break routine answers, from a list of answers taken in turn (0 after the end).
struct BreakPlan {
    bool stopAtEveryParagraph = false;
    std::vector<uint8_t> answers;  // low bit: answer 1
};

struct ConversionPlan {
    std::optional<uint32_t> bufferKb;  // option 112; unset: absent (2 KB)
    IoFaults faults;
    BreakPlan breaks;
    // Save after this many reads (0: never) and resume: in the same instance, or in a
    // fresh instance that opened the same document.
    uint32_t resumeAfterRead = 0;
    bool resumeInFreshInstance = false;
    bool resumeBeforeEveryRead = false;  // a fresh instance before every read
    bool announceSection = true;
    uint32_t maxReads = 1u << 22;  // the host's own cap on VwStreamRead calls

    static ConversionPlan from(FuzzInput& in);
};

struct Transcript {
    std::vector<Call> calls;
    uint32_t reads = 0;
    bool ended = false;
    bool truncated = false;  // too many calls to keep: calls is empty
    IoCounts io;
};

// Converts `file` under `plan`, checking every call; aborts on a broken rule, also when
// the document does not end within the host's cap or the proportional bounds.
Transcript runConversion(const std::vector<uint8_t>& file, const ConversionPlan& plan);

// Opens `file`, reads `readsFirst` times stopping at every paragraph, then for each
// save area: VwSetData, VwStreamSeek when `seek` is set (a host that leaves it out
// breaks the protocol, which the filter must survive), and up to `readsEach` reads.
void runSaveAreas(const std::vector<uint8_t>& file, const ConversionPlan& plan, uint32_t readsFirst,
                  const std::vector<std::array<uint8_t, saveAreaSize>>& areas, bool seek, uint32_t readsEach);

}  // namespace iwpfuzz

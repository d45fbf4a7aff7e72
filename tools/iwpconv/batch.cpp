#include "tools/iwpconv/batch.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "archive/batch.h"
#include "archive/digest.h"
#include "tools/iwpconv/options.h"
#include "tools/iwpconv/report.h"

namespace iwpconv {

using iwphost::Error;
using iwphost::Result;

const bool manifestsBuiltIn = true;

void refuseUnbuiltBatchOptions(const Options&) {}

namespace {

// The filter module's build as VwGetInfo reports it, for each line of the manifest.
std::string filterVersionOf(const iwphost::FilterApi& api) {
    uint16_t formatId = 0;
    char date[12] = {}, time[9] = {};
    if (api.getInfo(date, infoBuildDate) == 0 || api.getInfo(time, infoBuildTime) == 0 ||
        api.getInfo(&formatId, infoFileFormatId) == 0)
        return "iwpfilter, build unknown";
    date[sizeof date - 1] = '\0';
    time[sizeof time - 1] = '\0';
    return "iwpfilter format " + std::to_string(formatId) + ", built " + date + " " + time;
}

Result<iwphost::FileDigest> digestOfMap(const iwphost::MappedFile& map) {
    return iwphost::digestCopies(map.size(),
                                 [&](uint64_t at, std::span<uint8_t> into) { return map.copyOut(at, into); });
}

// The input's size and SHA-256, from the very bytes the conversion reads: those in
// memory, the map, or the descriptor it reads.
Result<iwphost::FileDigest> digestOf(const OpenInput& in, const fs::path& path) {
    if (!in.bytes.empty()) return iwphost::FileDigest{in.bytes.size(), iwphost::sha256Hex(in.bytes)};
    if (in.mapped) return digestOfMap(*in.mapped);
    auto digest = iwphost::digestDescriptor(in.fd, path);
    if (!digest) return Error{digest.error().message.substr(path.string().size() + 2)};  // without "PATH: "
    return digest;
}

}  // namespace

struct BatchRecord::State {
    const Options& o;
    std::unique_ptr<iwphost::Batch> batch;
    std::string toolVersion;
    std::string filterVersion;
    std::atomic<bool> manifestFailed{false};
};

BatchRecord::BatchRecord(std::unique_ptr<State> state) : state_(std::move(state)) {}
BatchRecord::~BatchRecord() = default;

Result<std::unique_ptr<BatchRecord>> BatchRecord::open(const Options& o, const iwphost::FilterApi& api, int* failure) {
    if (o.manifest.empty() && !o.resume && o.shard.empty()) return std::unique_ptr<BatchRecord>();
    iwphost::BatchOptions options{.manifest = o.manifest, .resume = o.resume, .shard = std::nullopt};
    if (!o.shard.empty()) {
        auto shard = iwphost::parseShard(o.shard);
        if (!shard) throw UsageError{"--shard: " + shard.error().message};
        options.shard = *shard;
    }
    if (o.resume && o.manifest.empty()) throw UsageError{"--resume needs --manifest FILE"};
    bool refused = false;
    auto opened = iwphost::Batch::open(options, &refused);
    if (!opened) {
        // A file that is not a manifest, or one another run holds, is left untouched
        // and the run does not start: as a usage error, nothing was converted.
        *failure = refused ? 2 : 1;
        return opened.error();
    }
    auto state = std::unique_ptr<State>(
        new State{o, std::move(*opened), std::string("iwpconv ") + IWP_VERSION, filterVersionOf(api)});
    return std::unique_ptr<BatchRecord>(new BatchRecord(std::move(state)));
}

bool BatchRecord::inShard(const Input& input) const { return state_->batch->inShard(input.relative); }
bool BatchRecord::resuming() const { return state_->batch->resuming(); }
bool BatchRecord::failed() const { return state_->manifestFailed.load(); }

bool BatchRecord::isManifest(const struct stat& file) const {
    const std::optional<iwphost::FileId> manifest = state_->batch->manifestId();
    return manifest && static_cast<uint64_t>(file.st_dev) == manifest->device &&
           static_cast<uint64_t>(file.st_ino) == manifest->inode;
}

// Told by the file's identity, so that another name of it (a link, a path through a
// symlink) counts.
void BatchRecord::keepClear(const std::vector<Input>& inputs, const std::vector<fs::path>& targets,
                            std::vector<std::string>& refusal) const {
    if (!state_->batch->manifestId()) return;
    auto named = [&](const fs::path& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && isManifest(st);
    };
    for (size_t k = 0; k < inputs.size(); ++k) {
        if (named(inputs[k].path))
            throw UsageError{quoted(inputs[k].path) + " is the manifest of this run, and cannot be an input"};
        if (!targets[k].empty() && refusal[k].empty() && named(targets[k]))
            refusal[k] = "its output " + quoted(targets[k]) + " would overwrite the manifest";
    }
}

bool BatchRecord::recordUnreadable(const Unreadable& u) {
    iwphost::ManifestEntry entry;
    entry.input = u.path.string();
    entry.format = iwphost::formatInfo(state_->o.format).name;
    entry.charset = state_->o.charset->name;
    entry.status = iwphost::ConversionStatus::failed;
    entry.error = u.reason;
    entry.toolVersion = state_->toolVersion;
    entry.filterVersion = state_->filterVersion;
    if (auto recorded = state_->batch->record(entry); !recorded) {
        reporter.line(recorded.error().message + "; the batch stops");
        return false;
    }
    return true;
}

// The input's line goes to the manifest after its output is in place, so that a line
// is only ever written for a conversion that is complete.
Outcome BatchRecord::convert(const Input& input, const fs::path& target, const ConvertFile& convertFile) {
    const Options& o = state_->o;
    iwphost::Batch& batch = *state_->batch;
    const std::string_view format = iwphost::formatInfo(o.format).name;
    const auto started = std::chrono::steady_clock::now();
    // The digest is of the bytes this conversion reads, from the descriptor it reads.
    auto opened = openInputFile(input.path, o.recursive);
    iwphost::FileDigest digest;
    if (opened) {
        if (auto made = digestOf(**opened, input.path)) {
            digest = *made;
            // A file read in one read is its bytes; one mapped or read as it goes is
            // digested again after its conversion.
            if ((*opened)->size > wholeFileBytes) (*opened)->digested = digest.sha256;
        } else {
            opened = made.error();
        }
    }
    iwphost::InputPlan plan = batch.plan(input.path.string(), target.string(), format, o.charset->name, digest);
    if (!plan.convert) return Outcome::doneBefore;
    Detail detail;
    const Outcome outcome = convertFile(opened, batch.resuming(), detail);

    iwphost::ManifestEntry entry;
    entry.input = input.path.string();
    // A file that changed while it was read is none of the versions it was: nothing
    // about its bytes is recorded.
    if (!detail.changed) {
        entry.inputSize = plan.input.size;
        entry.inputSha256 = plan.input.sha256;
    }
    entry.format = format;
    entry.charset = o.charset->name;
    entry.status = outcome == Outcome::converted ? iwphost::ConversionStatus::converted
                   : outcome == Outcome::damaged ? iwphost::ConversionStatus::convertedWithWarnings
                   : outcome == Outcome::skipped ? iwphost::ConversionStatus::skipped
                                                 : iwphost::ConversionStatus::failed;
    if (!target.empty() && outcome != Outcome::failed) {
        entry.output = target.string();
        // A FIFO or a device holds no copy to check.
        if (!detail.inPlace)
            if (auto digest = iwphost::digestFile(target)) entry.outputSha256 = digest->sha256;
    }
    if (outcome == Outcome::converted && !detail.warnings.empty())
        entry.status = iwphost::ConversionStatus::convertedWithWarnings;
    entry.warnings = std::move(detail.warnings);
    entry.error = std::move(detail.error);
    entry.textStreams = detail.streams;
    entry.characters = detail.characters;
    entry.durationSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    entry.toolVersion = state_->toolVersion;
    entry.filterVersion = state_->filterVersion;
    if (auto recorded = batch.record(entry); !recorded) {
        if (!state_->manifestFailed.exchange(true)) reporter.line(recorded.error().message + "; the batch stops");
        return Outcome::failed;
    }
    return outcome;
}

// Taken again after the conversion from the map, which the page cache serves without
// another read of the file; else from the descriptor.
bool digestStillHolds(const OpenInput& in, const fs::path& path) {
    if (in.digested.empty()) return true;
    auto again = in.mapped ? digestOfMap(*in.mapped) : iwphost::digestDescriptor(in.fd, path);
    return again && again->sha256 == in.digested;
}

}  // namespace iwpconv

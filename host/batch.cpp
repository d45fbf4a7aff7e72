/*
 * Decides, input by input, whether a batch converts a file or skips it, and keeps the manifest
 * that a later run resumes from. open() loads the earlier entries when resuming, then opens the
 * writer; plan() hashes an input and weighs it against its last earlier entry; record() appends
 * what the caller reports. plan() does not check the shard, which callers ask inShard() about.
 */
#include "host/batch.h"

#include <system_error>

namespace iwphost {

Result<std::unique_ptr<Batch>> Batch::open(const BatchOptions& options) {
    std::unique_ptr<Batch> batch(new Batch());
    batch->shard_ = options.shard;
    if (options.resume) {
        if (options.manifest.empty()) return Error{"--resume needs --manifest FILE, the manifest to go on from"};
        std::error_code error;
        ManifestIndex& earlier = batch->earlier_.emplace();
        // With the error code, a path that cannot be examined counts as absent instead of
        // throwing. earlier_ is then set but empty, so plan() still asks decideResume.
        if (std::filesystem::exists(options.manifest, error)) {
            // Held by input, last entry only: an archive's manifest may run to millions of
            // lines over its resumed runs.
            Result<bool> read = readManifest(options.manifest, [&](ManifestEntry&& e) { earlier.add(std::move(e)); });
            if (!read) return read.error();
        }
    }
    // Comes after the reading, so an unreadable manifest ends open() before a writer is opened on
    // it.
    if (!options.manifest.empty()) {
        auto writer = ManifestWriter::open(options.manifest);
        if (!writer) return writer.error();
        batch->writer_ = std::move(*writer);
    }
    return batch;
}

bool Batch::inShard(const std::filesystem::path& relative) const {
    return !shard_ || iwphost::inShard(shardKey(relative), *shard_);
}

InputPlan Batch::plan(const std::string& input, const std::string& output, std::string_view format,
                      std::string_view charset) const {
    InputPlan plan;
    plan.reason = "new";
    if (Result<FileDigest> digest = digestFile(input)) plan.input = *digest;
    if (!earlier_) return plan;
    ResumeDecision decision = decideResume(earlier_->last(input), {plan.input.sha256, output, format, charset},
                                           [](const std::string& path) -> std::optional<std::string> {
                                               Result<FileDigest> now = digestFile(path);
                                               if (!now) return std::nullopt;
                                               return now->sha256;
                                           });
    // An input that could not be hashed has an empty digest and is converted whatever the decision
    // says.
    plan.convert = !decision.skip || plan.input.sha256.empty();
    plan.reason = decision.reason;
    return plan;
}

Result<ManifestWriter::Done> Batch::record(const ManifestEntry& entry) {
    if (!writer_) return ManifestWriter::Done{};
    return writer_->append(entry);
}

}  // namespace iwphost

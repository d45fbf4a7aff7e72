/*
 * Joins the shard test, an index of earlier entries and the manifest writer in one object. The
 * index is filled once, while open has the writer read the existing file; afterwards plan only
 * looks entries up and record only appends through the writer. Entries of this run never reach the
 * index, so an input listed twice is judged by the earlier run's entry both times.
 */
#include "archive/batch.h"

namespace iwphost {

Result<std::unique_ptr<Batch>> Batch::open(const BatchOptions& options, bool* refused) {
    if (refused != nullptr) *refused = false;
    std::unique_ptr<Batch> batch(new Batch());
    batch->shard_ = options.shard;
    if (options.resume && options.manifest.empty())
        return Error{"--resume needs --manifest FILE, the manifest to go on from"};
    if (!options.manifest.empty()) {
        // Held by input, last entry only: an archive's manifest may run to millions of
        // lines over its resumed runs. It is read under the run's lock, as it is checked.
        ManifestIndex* earlier = options.resume ? &batch->earlier_.emplace() : nullptr;
        auto writer = ManifestWriter::open(
            options.manifest,
            [earlier](ManifestEntry&& e) {
                // Without resume the old lines are still parsed and checked, then dropped here.
                if (earlier != nullptr) earlier->add(std::move(e));
            },
            refused);
        if (!writer) return writer.error();
        batch->writer_ = std::move(*writer);
    }
    return batch;
}

bool Batch::inShard(const std::filesystem::path& relative) const {
    // The qualified name is needed: inside the class, the member inShard hides the free function.
    return !shard_ || iwphost::inShard(shardKey(relative), *shard_);
}

InputPlan Batch::plan(const std::string& input, const std::string& output, std::string_view format,
                      std::string_view charset, const FileDigest& digest) const {
    InputPlan plan;
    plan.reason = "new";
    plan.input = digest;
    if (!earlier_) return plan;
    ResumeDecision decision = decideResume(earlier_->last(input), {plan.input.sha256, output, format, charset},
                                           [](const std::string& path) -> std::optional<std::string> {
                                               Result<FileDigest> now = digestFile(path);
                                               // Any failure to digest the old output, not just its
                                               // absence, counts as missing, so the input converts
                                               // again.
                                               if (!now) return std::nullopt;
                                               return now->sha256;
                                           });
    // An unreadable input has an empty digest, which would equal an entry recorded with a null
    // one; the second test converts it anyway, so that its read error is reported.
    plan.convert = !decision.skip || plan.input.sha256.empty();
    plan.reason = decision.reason;
    return plan;
}

std::optional<FileId> Batch::manifestId() const {
    if (!writer_) return std::nullopt;
    return writer_->id();
}

Result<ManifestWriter::Done> Batch::record(const ManifestEntry& entry) {
    if (!writer_) return ManifestWriter::Done{};
    return writer_->append(entry);
}

}  // namespace iwphost

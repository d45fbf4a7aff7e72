// A converter's batch bookkeeping, in one place: which inputs are this run's part of the
// list (--shard), which of them an earlier run already converted (--resume), and the
// manifest line of each input as it finishes (--manifest).
//
//   auto batch = Batch::open({.manifest = "run.jsonl", .resume = true, .shard = Shard{3, 8}});
//   for each input:
//     if (!(*batch)->inShard(relativePath)) continue;
//     ... open the input, and take its digest from the bytes that will be converted ...
//     auto plan = (*batch)->plan(input, output, "text", "latin1", digest);
//     if (!plan->convert) continue;          // done before, and still true
//     ... convert, replacing the output ...
//     (*batch)->record(entry);               // entry.inputSha256 = plan->input.sha256
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "archive/digest.h"
#include "archive/manifest.h"
#include "archive/shard.h"
#include "host/result.h"

namespace iwphost {

struct BatchOptions {
    std::filesystem::path manifest;  // empty: no manifest
    bool resume = false;             // needs a manifest; one that does not exist yet is empty
    std::optional<Shard> shard;
};

// What to do with one input, and its size and SHA-256 (empty when it could not be read;
// the conversion then fails on its own and says why).
struct InputPlan {
    bool convert = true;
    std::string_view reason;  // as decideResume gives it; "new" without --resume
    FileDigest input;
};

class Batch {
public:
    // Opens the manifest, when there is one, for this run alone (see ManifestWriter::open);
    // *refused tells a manifest refused (not one, or held by another run) from one that
    // could not be opened or read.
    static Result<std::unique_ptr<Batch>> open(const BatchOptions& options, bool* refused = nullptr);

    bool inShard(const std::filesystem::path& relative) const;
    // `input` is the digest of the input as the caller read it, empty when it could not.
    // Safe from several threads.
    InputPlan plan(const std::string& input, const std::string& output, std::string_view format,
                   std::string_view charset, const FileDigest& digest) const;
    // Appends the entry to the manifest, when there is one; safe from several threads.
    Result<ManifestWriter::Done> record(const ManifestEntry& entry);

    bool resuming() const { return earlier_.has_value(); }
    bool keepsManifest() const { return writer_ != nullptr; }
    // The manifest's file, when there is one: no input or output of the run may be it.
    std::optional<FileId> manifestId() const;

private:
    Batch() = default;

    std::optional<Shard> shard_;
    std::optional<ManifestIndex> earlier_;
    std::unique_ptr<ManifestWriter> writer_;
};

}  // namespace iwphost

// Manifests, --resume and --shard: the record a batch keeps of its inputs, a JSON line
// per input with the digests of what it read and wrote. Built only with manifests
// (batch.cpp); without them batch_none.cpp stands in, refusing the options that ask for
// one, and no BatchRecord is ever made.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/filter_api.h"
#include "host/result.h"
#include "tools/iwpconv/input_file.h"
#include "tools/iwpconv/inputs.h"
#include "tools/iwpconv/outcome.h"

namespace iwpconv {

struct Options;

// Whether --manifest, --resume and --shard are built in.
extern const bool manifestsBuiltIn;

// A usage error for --manifest, --resume or --shard when they are not built in.
void refuseUnbuiltBatchOptions(const Options& o);

class BatchRecord {
public:
    // The batch the options ask for, or null when they ask for none. A manifest that
    // cannot be taken is an error, reported here; `failure` is then the run's status (2
    // when the file is no manifest or another run holds it: nothing was converted).
    static iwphost::Result<std::unique_ptr<BatchRecord>> open(const Options& o, const iwphost::FilterApi& api,
                                                              int* failure);
    ~BatchRecord();

    bool inShard(const Input& input) const;
    bool resuming() const;
    // Set when the manifest could not be written: the batch stops, as its proof is broken.
    bool failed() const;

    // The manifest is neither an input nor an output of its own run: an input that is
    // the manifest stops the run (a usage error) before anything is converted, and an
    // output that would land on it is refused like one that would land on an input.
    void keepClear(const std::vector<Input>& inputs, const std::vector<fs::path>& targets,
                   std::vector<std::string>& refusal) const;
    // Whether a file opened as an input is the manifest, by its identity.
    bool isManifest(const struct stat& file) const;

    // A folder or entry of a tree that could not be read: a failed entry in its name, so
    // that a check of the manifest against the inputs shows what is missing. False when
    // the manifest could not be written (said on standard error).
    bool recordUnreadable(const Unreadable& u);

    // Converts one input and records it: opens it, digests it, skips it when --resume
    // finds it done before, else converts it with `convertFile` and writes its line once
    // its output is in place.
    using ConvertFile =
        std::function<Outcome(iwphost::Result<std::unique_ptr<OpenInput>>& opened, bool replace, Detail& detail)>;
    Outcome convert(const Input& input, const fs::path& target, const ConvertFile& convertFile);

    struct State;

private:
    explicit BatchRecord(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Whether the bytes of `in` are still the ones digested before its conversion; true when
// none were. A rewrite of the same length within one tick of the clock that stamps file
// times shows only here.
bool digestStillHolds(const OpenInput& in, const fs::path& path);

}  // namespace iwpconv

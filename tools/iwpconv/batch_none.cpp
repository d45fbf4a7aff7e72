// Without manifests: no batch is ever made, and the options that ask for one are refused.
#include "tools/iwpconv/batch.h"

#include "tools/iwpconv/options.h"

namespace iwpconv {

// Read by runConversions, which then leaves --resume out of its line on skipped outputs.
const bool manifestsBuiltIn = false;

void refuseUnbuiltBatchOptions(const Options& o) {
    if (!o.manifest.empty() || o.resume || !o.shard.empty())
        throw UsageError{"--manifest, --resume and --shard are not built in (they need OpenSSL's libcrypto)"};
}

// Empty, but it must be complete before the constructor and destructor below, where unique_ptr
// needs to delete it.
struct BatchRecord::State {};

// Success holding a null pointer, not an error: `failure` stays untouched, and a null batch makes
// the converter open its inputs itself.
iwphost::Result<std::unique_ptr<BatchRecord>> BatchRecord::open(const Options&, const iwphost::FilterApi&, int*) {
    return std::unique_ptr<BatchRecord>();
}

BatchRecord::BatchRecord(std::unique_ptr<State> state) : state_(std::move(state)) {}
BatchRecord::~BatchRecord() = default;
bool BatchRecord::inShard(const Input&) const { return true; }
bool BatchRecord::resuming() const { return false; }
bool BatchRecord::failed() const { return false; }
void BatchRecord::keepClear(const std::vector<Input>&, const std::vector<fs::path>&, std::vector<std::string>&) const {}
bool BatchRecord::isManifest(const struct stat&) const { return false; }
bool BatchRecord::recordUnreadable(const Unreadable&) { return true; }
Outcome BatchRecord::convert(const Input&, const fs::path&, const ConvertFile&) { return Outcome::failed; }

// convertFile asks this of each input before commit, batch or not: false here would fail them all
// as changed while read.
bool digestStillHolds(const OpenInput&, const fs::path&) { return true; }

}  // namespace iwpconv

// Whether a file is a Wang IWP document, judged from its header and block structure the
// way the filter will read them. The converter refuses a file that fails (unless told to
// convert anyway), and the librevenge entry point isSupported gives the same answer.
//
// A file passes when:
//   - it holds the header block and at least one block after it (more than 1024 bytes);
//   - the header's first word (offset 256) is not 0, so it lists text streams;
//   - every first block it lists (offsets 260 and 262 when not 0, then the list from 266
//     up to its first negative word) lies after the header block and inside the file.
// A random file passes rarely: its list must end at a negative word, and each block
// before it must fall among the file's few blocks of the 32767 a word can name.
// Damaged files usually still pass: their damage lies further on, in the chains and the
// run tables, which the filter reads as far as they go.
//
// A file that fails is still a Wang IWP document, one cut short, when its header alone
// would pass: its list ends at a negative word inside the file, every block it lists
// lies after the header block, and only blocks past the file's end fail. A copy cut
// short or a lost last sector looks like this, and its blocks still hold what they
// held. Such a file is not taken when its first bytes are those of another kind of file
// (a PDF, a ZIP or OLE file, an image, plain text): these are refused, with what they
// look like.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace iwphost {

// Reads up to into.size() bytes at a file offset; returns how many it read.
using ReadAt = std::function<size_t(uint64_t offset, std::span<uint8_t> into)>;

// A ReadAt over bytes in memory, which must outlive it.
ReadAt readAtBytes(std::span<const uint8_t> bytes);

struct ProbeResult {
    bool isWangIwp = false;
    std::string reason;     // why not, in a few words; empty when it is
    std::string looksLike;  // when not: the kind of file it is instead ("a PDF document"), if known
    std::string truncated;  // when it is, but cut short: what the header lists past the end
};

ProbeResult probeWangIwp(const ReadAt& readAt, uint64_t fileSize);

}  // namespace iwphost

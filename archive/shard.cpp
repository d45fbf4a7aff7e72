/*
 * Parses a K/N argument into a checked shard and assigns a relative path to a part by hashing its
 * normalized text; shardKey has to run before shardOf, since two spellings of one path would
 * otherwise hash differently.
 */
#include "archive/shard.h"

#include <charconv>

#include "archive/digest.h"

namespace iwphost {

namespace {

bool parseCount(std::string_view text, uint32_t& value) {
    if (text.empty()) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing stops at the first character that is not a digit, so only the end test refuses "3x"
    // or a second slash, as in "1/2/3".
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

Result<Shard> parseShard(std::string_view text) {
    size_t slash = text.find('/');
    Shard shard;
    if (slash == std::string_view::npos || !parseCount(text.substr(0, slash), shard.index) ||
        !parseCount(text.substr(slash + 1), shard.count))
        return Error{"a shard is K/N, two whole numbers, such as 3/8; not \"" + std::string(text) + "\""};
    if (shard.count == 0 || shard.index == 0 || shard.index > shard.count)
        return Error{"in the shard K/N, K runs from 1 to N; not \"" + std::string(text) + "\""};
    return shard;
}

std::string shardKey(const std::filesystem::path& relative) {
    std::string key = relative.lexically_normal().generic_string();
    while (key.starts_with("./")) key.erase(0, 2);
    return key;
}

uint32_t shardOf(std::string_view key, uint32_t count) {
    if (count <= 1) return 1;
    std::string hex = sha256Hex(key);
    uint64_t leading = 0;
    std::from_chars(hex.data(), hex.data() + 16, leading, 16);
    // Sixteen hex digits fill leading exactly; a remainder of 0 gives part 1.
    return static_cast<uint32_t>(leading % count) + 1;
}

}  // namespace iwphost

// Stable, disjoint parts of an input list. An input's part follows from its path relative
// to the tree root alone, never from where the listing put it, so every job runner, on
// any machine and with the files listed in any order, hands out the same inputs to the
// same part, and the N parts together hold every input exactly once.
//
// Part K of N (K from 1 to N, as in split -n K/N) holds the paths whose SHA-256, read as
// a big-endian number from its first 8 bytes, leaves K - 1 on division by N. The path is
// taken in its generic form (forward slashes), lexically normal, without a leading "./".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/result.h"

namespace iwphost {

struct Shard {
    uint32_t index = 1;  // K, from 1 to count
    uint32_t count = 1;  // N
};

// "K/N" with 1 <= K <= N; an error naming what is wrong otherwise.
Result<Shard> parseShard(std::string_view text);

// The path as the part is chosen from it: relative to the tree root, generic, normal.
std::string shardKey(const std::filesystem::path& relative);

// The part (1..count) of a key made by shardKey.
uint32_t shardOf(std::string_view key, uint32_t count);

inline bool inShard(std::string_view key, Shard shard) { return shardOf(key, shard.count) == shard.index; }

}  // namespace iwphost

/*
 * Checks the SHA-256 digests of memory and files, and the split of an archive into numbered parts.
 * The digest of a file is compared with that of the same bytes in memory, which is itself tied to
 * known values. For shards, the tests go from parsing "k/n" to the normalised path used as the key
 * and the part number that follows from it, and then check that inShard gives each key to one part
 * only.
 */
#include <unistd.h>

#include <fstream>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "archive/digest.h"
#include "archive/shard.h"

namespace iwphost {
namespace {

namespace fs = std::filesystem;

TEST(Digest, KnownValuesAndAFileLongerThanOnePiece) {
    EXPECT_EQ(sha256Hex(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Hex(std::string_view("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    std::string pattern = (fs::temp_directory_path() / "iwp-digest-XXXXXX").string();
    int fd = ::mkstemp(pattern.data());
    ASSERT_GE(fd, 0);
    ::close(fd);
    fs::path file = pattern;
    // 204817 bytes is an odd length, so reading in pieces of any even size leaves a shorter last
    // piece that must be hashed too. The fixed seed below gives the same bytes on each run.
    std::vector<uint8_t> bytes(200 * 1024 + 17);
    std::mt19937 random(7);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto digest = digestFile(file);
    ASSERT_TRUE(digest.ok()) << digest.error().message;
    EXPECT_EQ(digest->size, bytes.size());
    EXPECT_EQ(digest->sha256, sha256Hex(bytes));
    fs::remove(file);

    auto missing = digestFile(file);
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().message.find(file.string()), std::string::npos);
    EXPECT_FALSE(digestFile(fs::temp_directory_path()).ok()) << "a directory has no digest";
}

TEST(Shard, ParsesKOfN) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t k, n;
    } cases[] = {
        {"1/1", true, 1, 1},  {"3/8", true, 3, 8},   {"8/8", true, 8, 8},   {"0/8", false, 0, 0},
        {"9/8", false, 0, 0}, {"1/0", false, 0, 0},  {"3", false, 0, 0},    {"3/", false, 0, 0},
        {"/8", false, 0, 0},  {"-1/8", false, 0, 0}, {"3/8x", false, 0, 0}, {"3 /8", false, 0, 0},
    };
    // Both numbers count from 1, k may equal n, and the whole text must be used up: "3/8x" fails
    // on its tail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Result<Shard> shard = parseShard(c.text);
        ASSERT_EQ(shard.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(shard->index, c.k);
            EXPECT_EQ(shard->count, c.n);
        }
    }
}

// The parts are fixed by the path alone: these values are what an archive that is half
// converted relies on, and what `printf %s PATH | sha256sum` gives by hand.
TEST(Shard, PartsFollowFromThePathAlone) {
    EXPECT_EQ(shardOf("a/b.iwp", 8), 7u);
    EXPECT_EQ(shardOf("letters/1987/memo.iwp", 8), 5u);
    EXPECT_EQ(shardOf("x.iwp", 8), 5u);
    EXPECT_EQ(shardOf("a/b.iwp", 3), 2u);
    EXPECT_EQ(shardOf("x.iwp", 3), 1u);
    EXPECT_EQ(shardOf("x.iwp", 1), 1u);

    // The leading "./", the doubled slash and the "1987/.." pair drop out, so these spellings of
    // one path land in the same part.
    EXPECT_EQ(shardKey("./letters//1987/../1987/memo.iwp"), "letters/1987/memo.iwp");
    EXPECT_EQ(shardKey("letters/1987/memo.iwp"), "letters/1987/memo.iwp");
}

TEST(Shard, EveryPathFallsInExactlyOnePartAndAllPartsAreUsed) {
    for (uint32_t n : {2u, 8u, 13u}) {
        std::vector<size_t> sizes(n + 1, 0);
        for (int i = 0; i < 4000; ++i) {
            std::string key = "dir" + std::to_string(i % 17) + "/doc" + std::to_string(i) + ".iwp";
            int parts = 0;
            for (uint32_t k = 1; k <= n; ++k) parts += inShard(key, {k, n}) ? 1 : 0;
            ASSERT_EQ(parts, 1) << key;
            sizes[shardOf(key, n)] += 1;
        }
        // Each part must hold more than half of its even share: for 13 parts, 4000 / 13 is 307 and
        // the bound is 153.
        for (uint32_t k = 1; k <= n; ++k) EXPECT_GT(sizes[k], 4000 / n / 2) << "part " << k << " of " << n;
    }
}

}  // namespace
}  // namespace iwphost

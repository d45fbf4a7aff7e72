/*
 * Checks how a batch decides what to convert, using small files that stand for inputs and outputs;
 * no converter runs. The resume test records hand-made entries, closes the batch, reopens the same
 * manifest and asks for new plans while it disturbs one file at a time. The earlier run reaches
 * the later one through the manifest, so the order of closing and opening matters. The other tests
 * cover a batch without a manifest, options and manifests that are refused, and the choice of a
 * shard.
 */
#include "archive/batch.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace iwphost {
namespace {

namespace fs = std::filesystem;

struct BatchTest : testing::Test {
    fs::path dir;
    void SetUp() override {
        // mkdtemp replaces the six X in place and creates the directory, so the pattern must be a
        // writable string, and each test gets a directory of its own.
        std::string pattern = (fs::temp_directory_path() / "iwp-batch-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string file(const std::string& name, std::string_view bytes) {
        fs::path path = dir / name;
        // The unnamed stream is closed at the end of the statement, so the bytes are written out
        // before a caller digests the path. An existing file is replaced, which the resume test
        // uses to change an output.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    // The input's digest as a converter takes it, empty when it cannot be read.
    static FileDigest digestOr(const std::string& input) {
        Result<FileDigest> digest = digestFile(input);
        return digest ? *digest : FileDigest{};
    }

    // What a converter records after converting input into output.
    ManifestEntry convertedEntry(const std::string& input, const std::string& output) {
        ManifestEntry e;
        e.input = input;
        e.inputSha256 = digestFile(input)->sha256;
        e.output = output;
        e.outputSha256 = digestFile(output)->sha256;
        e.format = "text";
        e.charset = "latin1";
        e.status = ConversionStatus::converted;
        return e;
    }
};

TEST_F(BatchTest, ResumesFromWhatItRecorded) {
    std::string a = file("a.iwp", "first"), b = file("b.iwp", "second");
    std::string aOut = file("a.txt", "FIRST"), bOut = file("b.txt", "SECOND");
    fs::path manifest = dir / "run.jsonl";
    {
        // Resume is asked for although no manifest exists yet, and opening must still work. The
        // batch ends with this block, before the next one opens.
        auto batch = Batch::open({.manifest = manifest, .resume = true, .shard = std::nullopt});
        ASSERT_TRUE(batch.ok()) << batch.error().message;
        InputPlan plan = (*batch)->plan(a, aOut, "text", "latin1", digestOr(a));
        EXPECT_TRUE(plan.convert);
        EXPECT_EQ(plan.reason, "new");
        EXPECT_EQ(plan.input.size, 5u);
        EXPECT_EQ(plan.input.sha256, sha256Hex(std::string_view("first")));
        ASSERT_TRUE((*batch)->record(convertedEntry(a, aOut)).ok());
        // The digests are right and both files stay in place, so only the status can make the next
        // run convert b again.
        ManifestEntry failed = convertedEntry(b, bOut);
        failed.status = ConversionStatus::failed;
        ASSERT_TRUE((*batch)->record(failed).ok());
    }
    auto batch = Batch::open({.manifest = manifest, .resume = true, .shard = std::nullopt});
    ASSERT_TRUE(batch.ok());
    EXPECT_FALSE((*batch)->plan(a, aOut, "text", "latin1", digestOr(a)).convert);
    EXPECT_EQ((*batch)->plan(b, bOut, "text", "latin1", digestOr(b)).reason, "failed before");
    EXPECT_EQ((*batch)->plan(a, aOut, "html", "latin1", digestOr(a)).reason, "converted to another output before");
    // The input still matches its record, so the reason must come from the output, whose digest is
    // no longer that of "FIRST".
    file("a.txt", "first, clobbered");
    EXPECT_EQ((*batch)->plan(a, aOut, "text", "latin1", digestOr(a)).reason, "output changed since");
    fs::remove(aOut);
    EXPECT_EQ((*batch)->plan(a, aOut, "text", "latin1", digestOr(a)).reason, "output missing");
    fs::remove(a);
    InputPlan gone = (*batch)->plan(a, aOut, "text", "latin1", digestOr(a));
    EXPECT_TRUE(gone.convert) << "an unreadable input is converted, to fail and say why";
    EXPECT_TRUE(gone.input.sha256.empty());
}

TEST_F(BatchTest, WithoutResumeEverythingConvertsAndNothingNeedsAManifest) {
    std::string a = file("a.iwp", "first");
    auto plain = Batch::open({});
    ASSERT_TRUE(plain.ok());
    EXPECT_TRUE((*plain)->plan(a, a + ".txt", "text", "latin1", digestOr(a)).convert);
    EXPECT_TRUE((*plain)->record(ManifestEntry{}).ok());
    EXPECT_FALSE((*plain)->keepsManifest());

    auto resumeAlone = Batch::open({.manifest = {}, .resume = true, .shard = std::nullopt});
    ASSERT_FALSE(resumeAlone.ok());
    EXPECT_NE(resumeAlone.error().message.find("--manifest"), std::string::npos);

    // This is well-formed JSON, but a number is no input name, so opening fails and names the
    // line.
    file("bad.jsonl", "{\"input\": 3}\n");
    auto damaged = Batch::open({.manifest = dir / "bad.jsonl", .resume = true, .shard = std::nullopt});
    ASSERT_FALSE(damaged.ok());
    EXPECT_NE(damaged.error().message.find("line 1"), std::string::npos);
}

TEST_F(BatchTest, TakesItsShardByTheRelativePath) {
    auto third = Batch::open({.manifest = {}, .resume = false, .shard = Shard{2, 3}});
    auto all = Batch::open({});
    ASSERT_TRUE(third.ok() && all.ok());
    EXPECT_TRUE((*third)->inShard("a/b.iwp"));  // part 2 of 3
    EXPECT_TRUE((*third)->inShard("./a//b.iwp"));
    EXPECT_FALSE((*third)->inShard("x.iwp"));  // part 1 of 3
    EXPECT_TRUE((*all)->inShard("x.iwp"));
}

}  // namespace
}  // namespace iwphost

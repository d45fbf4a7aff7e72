#include "host/manifest.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace iwphost {
namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "iwp-manifest-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

std::string contentsOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

ManifestEntry convertedEntry(std::string input) {
    ManifestEntry e;
    e.input = std::move(input);
    e.inputSize = 3072;
    e.inputSha256 = std::string(64, 'a');
    e.output = "out/" + e.input + ".txt";
    e.outputSha256 = std::string(64, 'b');
    e.format = "text";
    e.charset = "latin1";
    e.status = ConversionStatus::converted;
    e.textStreams = 2;
    e.characters = 1873;
    e.durationSeconds = 0.002125;
    e.toolVersion = "iwpconv 0.1.0";
    e.filterVersion = "iwpfilter 0.1.0";
    return e;
}

TEST(ManifestLine, ReadsBackWhatItWrote) {
    ManifestEntry plain = convertedEntry("letters/a.iwp");
    ManifestEntry failed;
    failed.input = "broken.iwp";
    failed.status = ConversionStatus::failed;
    failed.error = "not a Wang IWP document: the header lists no text streams";
    ManifestEntry warned = convertedEntry("damaged.iwp");
    warned.status = ConversionStatus::convertedWithWarnings;
    warned.warnings = {"the chain of stream 1 leaves the file at block 9", "quotes \" and\nnewlines \t stay"};
    ManifestEntry legacyName = convertedEntry(std::string("Akten/M\xfcller \x81.iwp"));  // Latin-1, and a byte no charset names
    legacyName.output = std::string("out/M\xfcller.txt");
    ManifestEntry unicodeName = convertedEntry("Akten/Müller.iwp");
    for (const ManifestEntry& entry : {plain, failed, warned, legacyName, unicodeName}) {
        SCOPED_TRACE(entry.input);
        std::string line = manifestLine(entry);
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\n');
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one entry, one line";
        Result<ManifestEntry> back = parseManifestLine(std::string_view(line).substr(0, line.size() - 1));
        ASSERT_TRUE(back.ok()) << back.error().message;
        EXPECT_EQ(*back, entry);
    }
}

TEST(ManifestLine, NamesFieldsAndNulls) {
    ManifestEntry failed;
    failed.input = "gone.iwp";
    failed.status = ConversionStatus::failed;
    failed.error = "cannot open";
    std::string line = manifestLine(failed);
    EXPECT_NE(line.find("\"input\":\"gone.iwp\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"output\":null"), std::string::npos) << line;
    EXPECT_NE(line.find("\"status\":\"failed\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"error\":\"cannot open\""), std::string::npos) << line;
    std::string legacy = manifestLine(convertedEntry("M\xfc.iwp"));
    EXPECT_NE(legacy.find("\"input\":{\"hex\":\"4dfc2e697770\"}"), std::string::npos) << legacy;
}

TEST(ManifestLine, RefusesWhatIsNoEntry) {
    struct Case {
        const char* line;
        const char* says;
    } cases[] = {
        {"", "not a JSON object"},
        {"{\"input\":\"a.iwp\",\"status\":\"conv", "not a JSON object"},
        {"[1,2]", "not a JSON object"},
        {"{\"status\":\"converted\"}", "no \"input\""},
        {"{\"input\":\"\",\"status\":\"converted\"}", "empty \"input\""},
        {"{\"input\":\"a.iwp\"}", "no \"status\""},
        {"{\"input\":\"a.iwp\",\"status\":\"done\"}", "unknown status"},
        {"{\"input\":\"a.iwp\",\"status\":\"failed\",\"input_size\":\"big\"}", "number"},
        {"{\"input\":{\"hex\":\"4g\"},\"status\":\"failed\"}", "hex"},
        {"{\"input\":7,\"status\":\"failed\"}", "input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Result<ManifestEntry> entry = parseManifestLine(c.line);
        ASSERT_FALSE(entry.ok());
        EXPECT_NE(entry.error().message.find(c.says), std::string::npos) << entry.error().message;
    }
}

TEST(ManifestFile, AppendsLinesThatReadBackInOrder) {
    TempDir dir;
    fs::path file = dir.path / "run.jsonl";
    {
        auto writer = ManifestWriter::open(file);
        ASSERT_TRUE(writer.ok()) << writer.error().message;
        ASSERT_TRUE((*writer)->append(convertedEntry("a.iwp")).ok());
        ASSERT_TRUE((*writer)->append(convertedEntry("b.iwp")).ok());
    }
    {  // a second run appends to the same manifest
        auto writer = ManifestWriter::open(file);
        ASSERT_TRUE(writer.ok());
        ASSERT_TRUE((*writer)->append(convertedEntry("a.iwp")).ok());
    }
    EXPECT_EQ(contentsOf(file), manifestLine(convertedEntry("a.iwp")) + manifestLine(convertedEntry("b.iwp")) +
                                    manifestLine(convertedEntry("a.iwp")));
    auto contents = readManifest(file);
    ASSERT_TRUE(contents.ok()) << contents.error().message;
    ASSERT_EQ(contents->entries.size(), 3u);
    EXPECT_EQ(contents->entries[1].input, "b.iwp");
    EXPECT_FALSE(contents->tornTail);
}

TEST(ManifestFile, ATornLastLineIsIgnoredAndCutOffByTheNextAppend) {
    TempDir dir;
    fs::path file = dir.path / "run.jsonl";
    std::string whole = manifestLine(convertedEntry("a.iwp"));
    std::string torn = manifestLine(convertedEntry("b.iwp"));
    for (size_t keep : {size_t{1}, torn.size() / 2, torn.size() - 1}) {
        SCOPED_TRACE(keep);
        writeFile(file, whole + torn.substr(0, keep));
        auto contents = readManifest(file);
        ASSERT_TRUE(contents.ok()) << contents.error().message;
        EXPECT_TRUE(contents->tornTail);
        ASSERT_EQ(contents->entries.size(), 1u);
        auto writer = ManifestWriter::open(file);
        ASSERT_TRUE(writer.ok());
        ASSERT_TRUE((*writer)->append(convertedEntry("c.iwp")).ok());
        EXPECT_EQ(contentsOf(file), whole + manifestLine(convertedEntry("c.iwp")));
    }
    writeFile(file, torn.substr(0, 10));  // nothing whole before the torn line
    auto writer = ManifestWriter::open(file);
    ASSERT_TRUE((*writer)->append(convertedEntry("c.iwp")).ok());
    EXPECT_EQ(contentsOf(file), manifestLine(convertedEntry("c.iwp")));
}

TEST(ManifestFile, ADamagedLineInsideIsAnErrorThatNamesIt) {
    TempDir dir;
    fs::path file = dir.path / "run.jsonl";
    writeFile(file, manifestLine(convertedEntry("a.iwp")) + "{\"input\":\"b.iwp\"\n" +
                        manifestLine(convertedEntry("c.iwp")));
    auto contents = readManifest(file);
    ASSERT_FALSE(contents.ok());
    EXPECT_NE(contents.error().message.find("line 2"), std::string::npos) << contents.error().message;
    EXPECT_FALSE(readManifest(dir.path / "none.jsonl").ok());
}

// Writers in other processes, sharing one manifest, appending long lines (each crosses
// page boundaries of the file) while some of them are killed at random moments: every
// line a reader finds is whole, and appends after the kills still land whole.
TEST(ManifestFile, LinesStayWholeAcrossProcessesAndKills) {
    TempDir dir;
    fs::path file = dir.path / "shared.jsonl";
    auto appendForever = [&](int writerId) {
        auto writer = ManifestWriter::open(file);
        if (!writer) std::_Exit(3);
        ManifestEntry e = convertedEntry("w" + std::to_string(writerId) + ".iwp");
        e.warnings.assign(3, std::string(3000 + 700 * writerId, 'x'));
        for (;;)
            if (!(*writer)->append(e)) std::_Exit(4);
    };
    std::mt19937 random(20261224);
    for (int round = 0; round < 20; ++round) {
        std::vector<pid_t> writers;
        for (int w = 0; w < 3; ++w) {
            pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) appendForever(w);
            writers.push_back(pid);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
        for (pid_t pid : writers) ::kill(pid, SIGKILL);
        for (pid_t pid : writers) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "a writer failed on its own";
        }
        auto contents = readManifest(file);
        ASSERT_TRUE(contents.ok()) << contents.error().message;
    }
    auto writer = ManifestWriter::open(file);
    ASSERT_TRUE((*writer)->append(convertedEntry("last.iwp")).ok());
    auto contents = readManifest(file);
    ASSERT_TRUE(contents.ok()) << contents.error().message;
    EXPECT_FALSE(contents->tornTail);
    ASSERT_GT(contents->entries.size(), 6u);
    EXPECT_EQ(contents->entries.back(), convertedEntry("last.iwp"));
    std::map<std::string, size_t> perWriter;
    for (const ManifestEntry& e : contents->entries) perWriter[e.input] += 1;
    EXPECT_EQ(perWriter.size(), 4u);
}

TEST(ManifestIndex, TheLastEntryOfAnInputHolds) {
    ManifestEntry firstTry = convertedEntry("a.iwp");
    firstTry.status = ConversionStatus::failed;
    std::vector<ManifestEntry> entries = {firstTry, convertedEntry("b.iwp"), convertedEntry("a.iwp")};
    ManifestIndex index(entries);
    EXPECT_EQ(index.size(), 2u);
    ASSERT_NE(index.last("a.iwp"), nullptr);
    EXPECT_EQ(index.last("a.iwp")->status, ConversionStatus::converted);
    EXPECT_EQ(index.last("c.iwp"), nullptr);
}

TEST(Resume, SkipsOnlyWhatIsDoneAndStillTrue) {
    const std::string sameInput(64, 'a'), sameOutput(64, 'b');
    ManifestEntry done = convertedEntry("a.iwp");
    ManifestEntry warned = done;
    warned.status = ConversionStatus::convertedWithWarnings;
    ManifestEntry failed = done;
    failed.status = ConversionStatus::failed;
    ManifestEntry skipped = done;
    skipped.status = ConversionStatus::skipped;
    struct Case {
        const char* name;
        const ManifestEntry* last;
        std::string inputSha, output, format, charset;
        std::optional<std::string> outputNow;
        bool skip;
        std::string_view reason;
    } cases[] = {
        {"done", &done, sameInput, done.output, "text", "latin1", sameOutput, true, "done"},
        {"done with warnings", &warned, sameInput, done.output, "text", "latin1", sameOutput, true, "done"},
        {"new", nullptr, sameInput, done.output, "text", "latin1", sameOutput, false, "new"},
        {"failed", &failed, sameInput, done.output, "text", "latin1", sameOutput, false, "failed before"},
        {"skipped", &skipped, sameInput, done.output, "text", "latin1", sameOutput, false, "not converted before"},
        {"input changed", &done, std::string(64, 'c'), done.output, "text", "latin1", sameOutput, false,
         "changed since"},
        {"other output", &done, sameInput, "elsewhere/a.txt", "text", "latin1", sameOutput, false,
         "converted to another output before"},
        {"other format", &done, sameInput, done.output, "html", "latin1", sameOutput, false,
         "converted to another output before"},
        {"other charset", &done, sameInput, done.output, "text", "cp437", sameOutput, false,
         "converted to another output before"},
        {"output gone", &done, sameInput, done.output, "text", "latin1", std::nullopt, false, "output missing"},
        {"output changed", &done, sameInput, done.output, "text", "latin1", std::string(64, 'd'), false,
         "output changed since"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string asked;
        ResumeDecision decision = decideResume(c.last, {c.inputSha, c.output, c.format, c.charset},
                                               [&](const std::string& output) {
                                                   asked = output;
                                                   return c.outputNow;
                                               });
        EXPECT_EQ(decision.skip, c.skip);
        EXPECT_EQ(decision.reason, c.reason);
        if (c.skip) {
            EXPECT_EQ(asked, done.output) << "the recorded output is the one checked";
        }
    }
}

}  // namespace
}  // namespace iwphost

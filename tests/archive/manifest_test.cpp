/*
 * Checks the manifest, a file of JSON lines with one entry for each recorded input, from the
 * single line up to the decision to skip an input. Entries are turned into lines and parsed back,
 * then appended to files that are reopened, torn, damaged or held by another process. A line
 * counts once its newline is there: an unfinished last line is dropped, while a bad line before it
 * is an error. The last tests take the newest entry of an input from the index and compare it with
 * the present state of the files.
 */
#include "archive/manifest.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "archive/digest.h"

namespace iwphost {
namespace {

namespace fs = std::filesystem;

// Holds a fresh directory for one test and removes it on every normal way out, including an early
// return from a failed ASSERT. Forked children must leave through _Exit, which runs no
// destructors; otherwise a child would delete the directory while the parent still uses it.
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

// The stream closes on return, so the bytes are in the file before the caller opens it through the
// manifest code.
void writeFile(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Gives an entry with fixed values that depend on the input name alone. Tests rely on this when
// they rebuild an expected line and compare whole files byte for byte. The digests are made up but
// have the 64 hex digits the parser asks for.
ManifestEntry convertedEntry(std::string input) {
    ManifestEntry e;
    e.input = std::move(input);
    e.inputSize = 3072;
    e.inputSha256 = std::string(64, 'a');
    // This reads e.input, since the parameter was moved from above.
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
    // Most fields stay at their defaults here, so the round trip also covers values that were
    // never set.
    ManifestEntry failed;
    failed.input = "broken.iwp";
    failed.status = ConversionStatus::failed;
    failed.error = "not a Wang IWP document: the header lists no text streams";
    ManifestEntry warned = convertedEntry("damaged.iwp");
    warned.status = ConversionStatus::convertedWithWarnings;
    // The quotes, the newline and the tab must be escaped in the line; a raw newline would split
    // the entry in two.
    warned.warnings = {"the chain of stream 1 leaves the file at block 9", "quotes \" and\nnewlines \t stay"};
    ManifestEntry legacyName = convertedEntry(
        std::string("Akten/M\xfcller \x81.iwp"));  // Latin-1, and a byte no charset names
    legacyName.output = std::string("out/M\xfcller.txt");
    // This name is valid UTF-8, unlike the two Latin-1 strings above, so both ways of writing a
    // name are covered.
    ManifestEntry unicodeName = convertedEntry("Akten/Müller.iwp");
    for (const ManifestEntry& entry : {plain, failed, warned, legacyName, unicodeName}) {
        SCOPED_TRACE(entry.input);
        std::string line = manifestLine(entry);
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\n');
        // The first newline found is also the last byte, so there is none inside the entry.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one entry, one line";
        // The parser takes a line without its newline, so that byte is cut off first.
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
    // A field that was never set is written as null rather than left out.
    EXPECT_NE(line.find("\"output\":null"), std::string::npos) << line;
    EXPECT_NE(line.find("\"status\":\"failed\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"error\":\"cannot open\""), std::string::npos) << line;
    std::string legacy = manifestLine(convertedEntry("M\xfc.iwp"));
    // A lone 0xfc is not valid UTF-8 and cannot stand in a JSON string, so the whole name is
    // written as hex: 4d is M, fc the raw byte, and 2e697770 is ".iwp".
    EXPECT_NE(legacy.find("\"input\":{\"hex\":\"4dfc2e697770\"}"), std::string::npos) << legacy;
}

// A damaged document can have more warnings than a line holds: the line stays within the
// limit, reads back, keeps the first warnings and counts the rest; an error too long is
// shortened.
TEST(ManifestLine, StaysWithinTheLimit) {
    ManifestEntry many = convertedEntry("many.iwp");
    many.status = ConversionStatus::convertedWithWarnings;
    // Each warning is 84 to 87 bytes long, so together they come to about 260 KB before any JSON
    // around them.
    for (int k = 0; k < 3000; ++k)
        many.warnings.push_back("damaged: text stream " + std::to_string(k) + ": " + std::string(60, 'w'));
    ManifestEntry longError = convertedEntry("long.iwp");
    longError.status = ConversionStatus::failed;
    // At six bytes for each character, this error would take 1.2 million bytes once escaped, so
    // shortening has to reckon with the escaped length and not the plain one.
    longError.error = std::string(200000, '\x01');  // escaped six bytes to one
    for (const ManifestEntry& entry : {many, longError}) {
        SCOPED_TRACE(entry.input);
        const std::string line = manifestLine(entry);
        ASSERT_FALSE(line.empty());
        EXPECT_LE(line.size(), manifestLineLimit);
        Result<ManifestEntry> back = parseManifestLine(std::string_view(line).substr(0, line.size() - 1));
        ASSERT_TRUE(back.ok()) << back.error().message;
        // The name and the digest of the input must survive the shortening, as resuming depends on
        // them.
        EXPECT_EQ(back->input, entry.input);
        EXPECT_EQ(back->inputSha256, entry.inputSha256);
        if (!entry.warnings.empty()) {
            ASSERT_GT(back->warnings.size(), 100u);
            EXPECT_EQ(back->warnings.front(), entry.warnings.front());
            // The last warning read back is the note itself, so it is not counted as kept. If 1000
            // of the 3000 were kept, the list would have 1001 items and the note would speak of
            // 2000 more.
            const size_t kept = back->warnings.size() - 1;
            EXPECT_EQ(back->warnings.back(),
                      std::to_string(entry.warnings.size() - kept) + " more warnings are left out of the manifest");
        } else {
            EXPECT_TRUE(back->error.ends_with(" [shortened]"));
        }
    }
    // An entry that fits must not gain the note.
    EXPECT_EQ(manifestLine(convertedEntry("short.iwp")).find("left out"), std::string::npos);
}

TEST(ManifestLine, RefusesWhatIsNoEntry) {
    // Each line is paired with a fragment its error must contain, so the test also shows that the
    // right check refused it. 1e300 has no fraction and is still refused, so "not a whole number"
    // covers the range as well. The hex "610062" decodes to a, NUL, b and is refused like the
    // escaped NUL, since no path can hold that byte.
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
        // Numbers out of a field's range, which a conversion would make undefined.
        {"{\"input\":\"a.iwp\",\"status\":\"failed\",\"input_size\":1e300}", "\"input_size\" is not a whole number"},
        {"{\"input\":\"a.iwp\",\"status\":\"failed\",\"input_size\":-1}", "\"input_size\" is not a whole number"},
        {"{\"input\":\"a.iwp\",\"status\":\"failed\",\"characters\":2.5}", "\"characters\" is not a whole number"},
        {"{\"input\":\"a.iwp\",\"status\":\"failed\",\"text_streams\":1e19}", "\"text_streams\" is not a whole"},
        {"{\"input\":\"a.iwp\",\"status\":\"failed\",\"duration_s\":1e300}", "\"duration_s\" is not a number of"},
        {"{\"input\":\"a.iwp\",\"status\":\"failed\",\"duration_s\":-0.5}", "\"duration_s\" is not a number of"},
        {"{\"input\":\"a.iwp\",\"status\":\"failed\",\"duration_s\":\"1\"}", "\"duration_s\" is not a number"},
        // Fields of the wrong type.
        {"{\"input\":\"a.iwp\",\"status\":\"failed\",\"format\":3}", "\"format\" is not a string"},
        {"{\"input\":\"a.iwp\",\"status\":\"failed\",\"error\":{}}", "\"error\" is not a string"},
        {"{\"input\":\"a.iwp\",\"status\":\"failed\",\"warnings\":\"w\"}", "\"warnings\" is not a list"},
        {"{\"input\":\"a.iwp\",\"status\":\"failed\",\"warnings\":[1]}", "\"warnings\" holds"},
        {"{\"input\":\"a.iwp\",\"status\":\"failed\",\"input_sha256\":\"abc\"}", "\"input_sha256\" is not a SHA-256"},
        {"{\"input\":\"a.iwp\",\"status\":\"failed\",\"output_sha256\":7}", "\"output_sha256\" is not a string"},
        {"{\"input\":\"a.iwp\",\"status\":\"failed\",\"output\":[]}", "\"output\" is neither"},
        {"{\"input\":{\"hex\":\"610062\"},\"status\":\"failed\"}", "NUL"},
        {"{\"input\":\"a\\u0000b\",\"status\":\"failed\"}", "NUL"},
        {"{\"input\":{\"hex\":\"61\",\"x\":1},\"status\":\"failed\"}", "\"input\" is neither"},
        {"{\"input\":\"a.iwp\",\"status\":3}", "no \"status\""},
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
        // The writer lives in this block alone, so the manifest is let go before the second run
        // opens it.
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
    // The second entry for a.iwp is added at the end and the first stays: the file is a log, and
    // choosing the newest entry is left to the index.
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
    // The cuts leave one byte, half the line, and all but the newline. The last is a complete JSON
    // object and still counts as torn, because only the newline shows that an append was finished.
    for (size_t keep : {size_t{1}, torn.size() / 2, torn.size() - 1}) {
        SCOPED_TRACE(keep);
        writeFile(file, whole + torn.substr(0, keep));
        auto contents = readManifest(file);
        ASSERT_TRUE(contents.ok()) << contents.error().message;
        EXPECT_TRUE(contents->tornTail);
        ASSERT_EQ(contents->entries.size(), 1u);
        // Each pass makes its own writer, which is gone before the next pass rewrites the file.
        auto writer = ManifestWriter::open(file);
        ASSERT_TRUE(writer.ok());
        ASSERT_TRUE((*writer)->append(convertedEntry("c.iwp")).ok());
        // The torn bytes must be removed before the new line is written; otherwise both would run
        // together into one damaged line in the middle of the file.
        EXPECT_EQ(contentsOf(file), whole + manifestLine(convertedEntry("c.iwp")));
    }
    // With no newline in the file there is no whole line to keep, so the cut goes back to the very
    // start.
    writeFile(file, torn.substr(0, 10));  // nothing whole before the torn line
    auto writer = ManifestWriter::open(file);
    ASSERT_TRUE((*writer)->append(convertedEntry("c.iwp")).ok());
    EXPECT_EQ(contentsOf(file), manifestLine(convertedEntry("c.iwp")));
}

TEST(ManifestFile, ADamagedLineInsideIsAnErrorThatNamesIt) {
    TempDir dir;
    fs::path file = dir.path / "run.jsonl";
    // The middle line lacks its closing brace but ends in a newline, so it cannot pass for an
    // append that was broken off, and the reader reports it instead of dropping it.
    writeFile(file,
              manifestLine(convertedEntry("a.iwp")) + "{\"input\":\"b.iwp\"\n" + manifestLine(convertedEntry("c.iwp")));
    auto contents = readManifest(file);
    ASSERT_FALSE(contents.ok());
    EXPECT_NE(contents.error().message.find("line 2"), std::string::npos) << contents.error().message;
    // Reading a manifest that does not exist is an error, whereas opening one for writing creates
    // it.
    EXPECT_FALSE(readManifest(dir.path / "none.jsonl").ok());
}

// One run at a time holds a manifest: a writer appending long lines (each crosses page
// boundaries of the file) is killed at random moments, and while it runs another
// process that opens the manifest is refused. Every line a reader finds is whole, and
// appends after the kills still land whole.
TEST(ManifestFile, OneWriterAtATimeAndLinesStayWholeAcrossKills) {
    TempDir dir;
    fs::path file = dir.path / "shared.jsonl";
    // Runs in a forked child and never returns. Its exit codes tell the failures apart: 3 for
    // opening, 5 for the pipe, 4 for an append. _Exit keeps the child from running the parent's
    // cleanup or the rest of the tests.
    auto appendForever = [&](int writerId, int holding) {
        auto writer = ManifestWriter::open(file);
        if (!writer) std::_Exit(3);
        // The byte goes out only after the open has succeeded, so once the parent reads it, the
        // manifest is known to be held.
        if (::write(holding, "h", 1) != 1) std::_Exit(5);
        ManifestEntry e = convertedEntry("w" + std::to_string(writerId) + ".iwp");
        // Writers 0, 1 and 2 use warnings of 3000, 3700 and 4400 bytes, three each, so a line
        // carries 9000, 11100 or 13200 bytes of them and spans more than two pages of 4096 bytes.
        e.warnings.assign(3, std::string(3000 + 700 * writerId, 'x'));
        for (;;)
            if (!(*writer)->append(e)) std::_Exit(4);
    };
    std::mt19937 random(20261224);
    for (int round = 0; round < 20; ++round) {
        int holding[2];
        ASSERT_EQ(::pipe(holding), 0);
        pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) appendForever(round % 3, holding[1]);
        char held = 0;
        // Waits for the writer's byte. Without this the second process could open the manifest
        // first, and its refusal would depend on timing.
        ASSERT_EQ(::read(holding[0], &held, 1), 1) << "the writer could not open the manifest";
        ::close(holding[0]);
        ::close(holding[1]);
        pid_t second = ::fork();
        ASSERT_GE(second, 0);
        // A failed expectation in a child would not reach the parent's test result, so the child
        // reports through its exit status: 0 only if the open failed, the refused flag was set and
        // the message names the other run.
        if (second == 0) {
            bool refused = false;
            auto other = ManifestWriter::open(file, {}, &refused);
            std::_Exit(!other && refused && other.error().message.find("another run holds") != std::string::npos ? 0
                                                                                                                 : 6);
        }
        int status = 0;
        ::waitpid(second, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a second writer was let in";
        // Waits between 2 and just under 22 milliseconds, so that the kills fall at different
        // points of an append.
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
        ::kill(writer, SIGKILL);
        ::waitpid(writer, &status, 0);
        // The writer loops for ever, so being killed is its only proper end; a normal exit here
        // means one of its own error codes. It has been waited for by now, so it is gone before
        // the file is read and the next round opens it.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "a writer failed on its own";
        // A kill may or may not leave a torn tail, so only success is asked for here: a damaged
        // line anywhere before the tail would make the read fail.
        auto contents = readManifest(file);
        ASSERT_TRUE(contents.ok()) << contents.error().message;
    }
    auto writer = ManifestWriter::open(file);
    ASSERT_TRUE(writer.ok()) << writer.error().message;
    // If the last kill left a torn tail, this append cuts it off, which is why tornTail must be
    // false below.
    ASSERT_TRUE((*writer)->append(convertedEntry("last.iwp")).ok());
    auto contents = readManifest(file);
    ASSERT_TRUE(contents.ok()) << contents.error().message;
    EXPECT_FALSE(contents->tornTail);
    ASSERT_GT(contents->entries.size(), 6u);
    EXPECT_EQ(contents->entries.back(), convertedEntry("last.iwp"));
    std::map<std::string, size_t> perWriter;
    for (const ManifestEntry& e : contents->entries) perWriter[e.input] += 1;
    // The names are w0.iwp, w1.iwp and w2.iwp from the rounds, and last.iwp. Any other count means
    // that a writer left no whole line or that a name was garbled.
    EXPECT_EQ(perWriter.size(), 4u);
}

// A file that is not a manifest is refused before anything is written to it, and kept
// byte for byte; a new file, an empty one and a manifest with a torn last line are taken.
TEST(ManifestFile, OpensOnlyANewFileOrAManifest) {
    TempDir dir;
    const std::string entry = manifestLine(convertedEntry("a.iwp"));
    // The bytes are a std::string because one case begins with NUL bytes, which a plain C string
    // would take as its end. The case with manifestLineLimit braces goes over by its newline
    // alone, so the limit includes the newline. A tail is forgiven only if it could be the start
    // of an entry: "{\"in" is taken, "tail" is not.
    struct Case {
        const char* name;
        std::string bytes;
        bool taken;
        const char* says;
    } cases[] = {
        {"notes", "first line\nlast line", false, "line 1: not a JSON object"},
        {"one line, no newline", "a note without its newline", false, "line 1: not a JSON object"},
        {"a document", std::string("\0\0\x01\x02", 4) + std::string(2000, 'x'), false, "line 1"},
        {"other JSON lines", "{\"a\":1}\n", false, "line 1: no \"input\""},
        {"a bad line inside", entry + "{\"input\":\"b.iwp\"}\n" + entry, false, "line 2: no \"status\""},
        {"a torn tail that is no entry", entry + "tail", false, "line 2: not a JSON object"},
        {"a line too long", entry + std::string(manifestLineLimit, '{') + "\n", false, "line 2: longer than"},
        {"empty", "", true, ""},
        {"a manifest", entry + entry, true, ""},
        {"a torn last line", entry + entry.substr(0, 20), true, ""},
        {"a torn last line, barely begun", entry + "{\"in", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = dir.path / "m.jsonl";
        writeFile(file, c.bytes);
        // Set when the file is turned down for what it is, which lets a caller tell that from an
        // error of the system.
        bool refused = false;
        size_t taken = 0;
        auto writer = ManifestWriter::open(
            file, [&](ManifestEntry&&) { taken += 1; }, &refused);
        if (c.taken) {
            ASSERT_TRUE(writer.ok()) << writer.error().message;
            // The callback gets one entry for each whole line, so the count of newlines is the
            // expected number: 2 for the plain manifest, 1 for each with a torn last line, 0 for
            // the empty file.
            EXPECT_EQ(taken, std::count(c.bytes.begin(), c.bytes.end(), '\n'));
            ASSERT_TRUE((*writer)->append(convertedEntry("b.iwp")).ok());
        } else {
            ASSERT_FALSE(writer.ok());
            EXPECT_TRUE(refused);
            EXPECT_NE(writer.error().message.find(c.says), std::string::npos) << writer.error().message;
            EXPECT_EQ(contentsOf(file), c.bytes) << "a refused file was changed";
        }
    }
    fs::path fresh = dir.path / "new.jsonl";
    auto writer = ManifestWriter::open(fresh);
    ASSERT_TRUE(writer.ok()) << writer.error().message;
    // Opening alone creates the file, before anything is appended.
    EXPECT_TRUE(fs::is_regular_file(fresh));

    bool refused = false;
    auto missingDir = ManifestWriter::open(dir.path / "no" / "m.jsonl", {}, &refused);
    ASSERT_FALSE(missingDir.ok());
    EXPECT_FALSE(refused) << "a manifest that cannot be made is the system's error, not a refusal";
    EXPECT_NE(missingDir.error().message.find("cannot open the manifest"), std::string::npos);
}

// A FIFO nobody writes to and an endless device are refused at once, by the writer, the
// reader and the digest alike.
TEST(ManifestFile, SpecialFilesAreRefusedWithoutWaiting) {
    TempDir dir;
    fs::path fifo = dir.path / "fifo";
    // Opening a FIFO to read normally blocks until a writer comes, so code that does not guard
    // against this would hang here rather than fail.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // /dev/zero never reaches an end, so a digest or a search for a newline would not finish;
    // /dev/null looks like an empty file and must still not be taken for a new manifest.
    for (const fs::path& special : {fifo, fs::path("/dev/zero"), fs::path("/dev/null")}) {
        SCOPED_TRACE(special.string());
        bool refused = false;
        auto writer = ManifestWriter::open(special, {}, &refused);
        ASSERT_FALSE(writer.ok());
        EXPECT_TRUE(refused);
        EXPECT_NE(writer.error().message.find("not a regular file"), std::string::npos) << writer.error().message;
        auto read = readManifest(special);
        ASSERT_FALSE(read.ok());
        EXPECT_NE(read.error().message.find("not a regular file"), std::string::npos) << read.error().message;
        auto digest = digestFile(special);
        ASSERT_FALSE(digest.ok());
        EXPECT_NE(digest.error().message.find("not a regular file"), std::string::npos) << digest.error().message;
    }
    // The refused writer must not have replaced the FIFO with a file of its own.
    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST(ManifestFile, ALineLongerThanTheLimitIsAnErrorNamingIt) {
    TempDir dir;
    fs::path file = dir.path / "run.jsonl";
    // The third line is a proper entry apart from its error text of 3 MiB (3 << 20 is 3145728
    // bytes), so its length is the only ground for refusing it.
    writeFile(file, manifestLine(convertedEntry("a.iwp")) + manifestLine(convertedEntry("b.iwp")) +
                        "{\"input\":\"c.iwp\",\"status\":\"failed\",\"error\":\"" + std::string(3 << 20, 'e') +
                        "\"}\n");
    auto contents = readManifest(file);
    ASSERT_FALSE(contents.ok());
    EXPECT_NE(contents.error().message.find("line 3: longer than a manifest line may be"), std::string::npos)
        << contents.error().message.substr(0, 200);
}

TEST(ManifestIndex, TheLastEntryOfAnInputHolds) {
    ManifestEntry firstTry = convertedEntry("a.iwp");
    firstTry.status = ConversionStatus::failed;
    std::vector<ManifestEntry> entries = {firstTry, convertedEntry("b.iwp"), convertedEntry("a.iwp")};
    ManifestIndex index(entries);
    // Three entries name two inputs, and the size counts inputs.
    EXPECT_EQ(index.size(), 2u);
    ASSERT_NE(index.last("a.iwp"), nullptr);
    EXPECT_EQ(index.last("a.iwp")->status, ConversionStatus::converted);
    // An input without an entry gives a null pointer, the value that decideResume below takes as
    // "new".
    EXPECT_EQ(index.last("c.iwp"), nullptr);
}

TEST(Resume, SkipsOnlyWhatIsDoneAndStillTrue) {
    // These must equal the made-up digests in convertedEntry, or no case would count as unchanged.
    const std::string sameInput(64, 'a'), sameOutput(64, 'b');
    ManifestEntry done = convertedEntry("a.iwp");
    ManifestEntry warned = done;
    warned.status = ConversionStatus::convertedWithWarnings;
    ManifestEntry failed = done;
    failed.status = ConversionStatus::failed;
    ManifestEntry skipped = done;
    skipped.status = ConversionStatus::skipped;
    // Each case that is not skipped departs from "done" in one respect, so its reason can come
    // from that alone. A null last means no entry for the input, and an outputNow without a value
    // means that the output file is not there.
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
        // The present digest of the output is asked for through a callback that gets the path, so
        // the test can note which file was looked at and answer without touching the disk.
        ResumeDecision decision = decideResume(c.last, {c.inputSha, c.output, c.format, c.charset},
                                               [&](const std::string& output) {
                                                   asked = output;
                                                   return c.outputNow;
                                               });
        EXPECT_EQ(decision.skip, c.skip);
        EXPECT_EQ(decision.reason, c.reason);
        // Only a skip must have looked at the output; the other decisions may be reached without
        // asking, which would leave the noted path empty.
        if (c.skip) {
            EXPECT_EQ(asked, done.output) << "the recorded output is the one checked";
        }
    }
}

}  // namespace
}  // namespace iwphost

/*
 * Exports documents to pdf or docx by handing an OpenDocument package to LibreOffice through a
 * Python bridge process. findOffice settles which program, bridge script and Python to use;
 * OfficeBridge runs the script as a child and talks to it over a socket pair. OfficeWriter passes
 * the filter's output to an odt writer that fills a memory buffer, and its finish sends the whole
 * package and writes out the reply. The child is started by the first export and serves later ones
 * until a failure in the exchange, or stop, ends it.
 */
#include "librevenge/office_export.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>

#include "formats/registry.h"

extern char** environ;

namespace iwphost {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// LibreOffice starts in a few seconds, more on a loaded machine or with a fresh profile.
constexpr double startSeconds = 90;
// Past the bridge's own time limit, which ends LibreOffice and answers, before the bridge
// itself counts as hung.
constexpr double answerGraceSeconds = 30;

// The first match in PATH order wins. An unset PATH falls back to the three usual directories,
// while one that is set but empty finds nothing.
std::optional<fs::path> onPath(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!dirs.empty()) {
        size_t colon = dirs.find(':');
        fs::path dir(std::string(dirs.substr(0, colon)));
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
        // An empty entry means the current directory, so "/a::/b" looks in /a, then ".", then /b.
        fs::path candidate = (dir.empty() ? fs::path(".") : dir) / std::string(name);
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Spawns argv with its standard input and output on `io` (or /dev/null when -1), its
// standard error on /dev/null.
Result<pid_t> spawn(const std::vector<std::string>& argv, int io) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (io >= 0) {
        // The copies made here stay open in the child, while the original descriptor, created
        // close-on-exec by the callers, does not. The child then holds the socket as its standard
        // input and output alone.
        posix_spawn_file_actions_adddup2(&actions, io, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, io, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The child starts with the default actions and no signal blocked, whatever this
    // process set up for its own.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The two signal sets above take effect only when these flags ask for them.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> args;
    // posix_spawn wants pointers to non-const characters but does not write to them. They point
    // into argv, which outlives the call.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // The error number is the return value, not errno. No PATH search is done, so argv[0] must
    // already be a path.
    const int e = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (e != 0) return Error{"cannot run " + argv[0] + ": " + std::strerror(e)};
    return pid;
}

// Reads from fd until `complete` says the bytes are there, the peer closes, or the
// deadline passes.
Result<bool> readUntil(int fd, std::string& into, Clock::time_point deadline, auto&& complete) {
    char buffer[65536];
    // Completion is tested before the clock, so bytes that are already there count even when the
    // deadline has passed.
    while (!complete()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Error{"timed out"};
        pollfd p{fd, POLLIN, 0};
        // Waiting at most a second at a time keeps the value within an int; the loop then works
        // out what is left. With 90000 ms to go it waits 1000.
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Error{std::string("cannot read: ") + std::strerror(errno)};
        if (ready == 0) continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Error{std::string("cannot read: ") + std::strerror(errno)};
        // This and "timed out" also end the sentence that exportDocument builds after "its
        // bridge".
        if (got == 0) return Error{"ended"};
        into.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // Without MSG_NOSIGNAL, writing to a bridge that has gone would raise SIGPIPE and by
        // default end this process. Here it becomes a failed send. A send may also take just part
        // of the data, hence the loop.
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

// Waits for the child for up to `seconds`; true when it has ended (and is reaped).
bool reap(pid_t pid, double seconds) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, which counts as ended; otherwise
        // the loop would run to its deadline for nothing.
        if (got == pid || (got < 0 && errno == ECHILD)) return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The bridge's answer to `python bridge --check`: whether this Python reaches LibreOffice.
Result<bool> checkPython(const fs::path& python, const fs::path& bridge) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return Error{std::string("cannot start the LibreOffice bridge: ") + std::strerror(errno)};
    // The parent's copy of the child's end is closed straight after the spawn. While it stayed
    // open, the child's exit would not show as an end of data, and the read would wait out its
    // time limit.
    auto pid = spawn({python.string(), bridge.string(), "--check"}, fds[1]);
    ::close(fds[1]);
    if (!pid) {
        ::close(fds[0]);
        return pid.error();
    }
    std::string out;
    auto read = readUntil(fds[0], out, Clock::now() + std::chrono::seconds(30),
                          [&] { return out.find('\n') != std::string::npos; });
    ::close(fds[0]);
    // A Python that answered but does not exit, or never answered, is killed after 5 seconds and
    // then reaped so that no zombie stays behind.
    if (!reap(*pid, 5)) {
        ::kill(*pid, SIGKILL);
        reap(*pid, 5);
    }
    if (read && out.rfind("OK", 0) == 0) return true;
    // For "ERR no uno" the newline is at 10, so 6 characters from position 4 give "no uno".
    return Error{read && out.rfind("ERR ", 0) == 0 ? out.substr(4, out.find('\n') - 4) : "it does not answer"};
}

}  // namespace

// Checks the program, then the bridge script, then the Pythons, and stops at the first that fails.
// The Pythons come last because testing one means running the bridge script with it.
Result<OfficeSetup> findOffice(const OfficeRequest& request) {
    OfficeSetup setup;
    setup.timeLimitSeconds = request.timeLimitSeconds;
    if (!request.soffice.empty()) {
        fs::path named(request.soffice);
        // As in a shell, a name with a slash is taken as a path and a bare name is looked up on
        // the PATH.
        std::optional<fs::path> found = request.soffice.find('/') == std::string::npos ? onPath(request.soffice)
                                                                                       : std::optional(named);
        std::error_code ec;
        if (!found || !fs::is_regular_file(*found, ec) || ::access(found->c_str(), X_OK) != 0)
            return Error{"LibreOffice: " + request.soffice + " is not a program that can be run"};
        setup.soffice = *found;
    } else if (auto found = onPath("soffice")) {
        setup.soffice = *found;
    } else {
        return Error{
            "LibreOffice is needed and there is no soffice on the PATH: install it (Debian: apt-get install "
            "libreoffice-writer-nogui python3-uno) or name it with --soffice"};
    }
    std::error_code ec;
    if (!fs::is_regular_file(request.bridge, ec))
        return Error{"the LibreOffice bridge " + request.bridge.string() + " is missing: reinstall iwpconv"};
    setup.bridge = request.bridge;

    // The Python that holds the UNO bridge: LibreOffice's own where it brings one, else
    // the system's, where the distribution installs the uno module, else the PATH's.
    std::vector<fs::path> pythons;
    // Symbolic links are resolved first: soffice on the PATH is often a link, and a Python that
    // LibreOffice brings lies beside the real program.
    fs::path program = fs::weakly_canonical(setup.soffice, ec).parent_path();
    for (const char* name : {"python", "python3"})
        if (fs::is_regular_file(program / name, ec)) pythons.push_back(program / name);
    if (fs::is_regular_file("/usr/bin/python3", ec)) pythons.emplace_back("/usr/bin/python3");
    if (auto found = onPath("python3")) pythons.push_back(*found);
    std::string reason = "no Python 3";
    // The first Python that passes is taken. If none does, the error carries the reason of the
    // last one tried.
    for (const fs::path& python : pythons) {
        auto checked = checkPython(python, setup.bridge);
        if (checked) {
            setup.python = python;
            return setup;
        }
        reason = python.string() + ": " + checked.error().message;
    }
    return Error{"LibreOffice's Python bridge is missing (" + reason +
                 "): install it (Debian: apt-get install python3-uno)"};
}

// This can block for about 40 seconds if the bridge ignores both the closed connection and
// SIGTERM.
OfficeBridge::~OfficeBridge() { stop(); }

Result<bool> OfficeBridge::start() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return Error{std::string("cannot start LibreOffice: ") + std::strerror(errno)};
    auto pid = spawn({setup_.python.string(), setup_.bridge.string(), "--soffice", setup_.soffice.string()}, fds[1]);
    ::close(fds[1]);
    if (!pid) {
        ::close(fds[0]);
        return pid.error();
    }
    // Both members are set before the handshake, so that stop can close the socket and end the
    // child if it fails.
    pid_ = *pid;
    socket_ = fds[0];
    std::string line;
    auto read = readUntil(socket_, line,
                          Clock::now() + std::chrono::milliseconds(static_cast<long>(startSeconds * 1000)),
                          [&] { return line.find('\n') != std::string::npos; });
    if (read && line.rfind("READY\n", 0) == 0) return true;
    // Covers a timeout, an early end and an unexpected first line; an ERR line is replaced below
    // by the longer reason that follows it.
    std::string reason = read ? line.substr(0, line.find('\n')) : read.error().message;
    if (read && line.rfind("ERR ", 0) == 0) {
        // ERR <bytes>, then the reason.
        const size_t size = std::strtoul(line.c_str() + 4, nullptr, 10);
        // One read may bring the header and some or all of the reason together, so what lies past
        // the newline is kept as its start.
        std::string rest = line.substr(line.find('\n') + 1);
        // What arrived in time is the reason, however much of it that is.
        readUntil(socket_, rest, Clock::now() + std::chrono::seconds(5), [&] { return rest.size() >= size; });
        reason = rest.substr(0, size);
    }
    stop();
    return Error{"cannot start LibreOffice (" + setup_.soffice.string() + "): " + reason};
}

// May be called at any time and more than once. It leaves both members at -1, which makes the next
// export start a new bridge.
void OfficeBridge::stop() {
    // The socket is closed before the wait because its closing is what tells the bridge to finish;
    // the other way round, the first wait would run its full 20 seconds.
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    if (pid_ < 0) return;
    // The bridge ends its LibreOffice when the connection closes; a bridge that does not
    // is asked by signal, which it also answers by ending LibreOffice.
    if (!reap(pid_, 20)) {
        ::kill(pid_, SIGTERM);
        if (!reap(pid_, 15)) {
            ::kill(pid_, SIGKILL);
            reap(pid_, 5);
        }
    }
    pid_ = -1;
}

Result<std::string> OfficeBridge::exportDocument(OfficeFormat format, std::string_view odt, const Metadata& metadata) {
    // True for the first export and again after a failure that stopped the bridge.
    if (socket_ < 0) {
        if (auto started = start(); !started) return started.error();
    }
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", setup_.timeLimitSeconds);
    // The header gives the byte lengths of the three parts that follow it, as in "EXPORT pdf 300
    // 48211 6 9". The bridge can thus split them by count, and they may hold newlines or zero
    // bytes.
    std::string request = std::string("EXPORT ") + (format == OfficeFormat::pdf ? "pdf" : "docx") + " " + limit + " " +
                          std::to_string(odt.size()) + " " + std::to_string(metadata.title.size()) + " " +
                          std::to_string(metadata.source.size()) + "\n";
    // The parts must go out in the order of their lengths in the header.
    if (!sendAll(socket_, request) || !sendAll(socket_, odt) || !sendAll(socket_, metadata.title) ||
        !sendAll(socket_, metadata.source)) {
        // A request cut short leaves the two sides out of step, so this connection cannot carry
        // another.
        stop();
        return Error{"LibreOffice's bridge ended before the document was sent"};
    }
    // The clock starts once the document is sent. A limit of 300 seconds waits 330, leaving the
    // bridge time to report its own timeout.
    const auto deadline = Clock::now() + std::chrono::milliseconds(
                                             static_cast<long>((setup_.timeLimitSeconds + answerGraceSeconds) * 1000));
    std::string answer;
    size_t header = std::string::npos, size = 0;
    // Runs again after every read. The header's place and the size are kept outside it, so the
    // line is parsed once, when its newline arrives.
    auto read = readUntil(socket_, answer, deadline, [&] {
        if (header == std::string::npos) {
            header = answer.find('\n');
            if (header == std::string::npos) return false;
            size_t space = answer.find(' ');
            // For "OK 5120" the space at 2 comes before the newline at 7, so the size is 5120 and
            // the answer is complete at 7 + 1 + 5120 = 5128 bytes. A line without a space gets
            // size 0 and is complete at once.
            size = space < header ? std::strtoul(answer.c_str() + space + 1, nullptr, 10) : 0;
        }
        return answer.size() >= header + 1 + size;
    });
    if (!read) {
        // Were the bridge kept, a late answer to this request would be read as the answer to the
        // next.
        stop();
        return Error{"LibreOffice did not export the document: its bridge " + read.error().message};
    }
    std::string payload = answer.substr(header + 1, size);
    if (answer.rfind("OK ", 0) == 0) return payload;
    // A reported failure is still a complete answer, so the bridge stays up for the next document.
    if (answer.rfind("ERR ", 0) == 0) return Error{payload};
    // After an unknown answer there is no telling where the next would begin.
    stop();
    return Error{"LibreOffice's bridge answered what it should not"};
}

namespace {

// Writes the document as an OpenDocument package into memory, then has LibreOffice export
// it and writes the export to the stream.
class OfficeWriter final : public DocumentWriter {
public:
    // The stream and the bridge are held by reference and must outlive the writer.
    OfficeWriter(OfficeFormat format, std::ostream& out, OfficeBridge& bridge, OfficeBridge::Metadata metadata)
        : format_(format), out_(out), bridge_(bridge), metadata_(std::move(metadata)) {}

    // The odt writer comes from the registry, which has it from whichever library the
    // program registered for odt: linked in, or a module loaded on first use.
    Result<Done> openPackage(const Charset& charset, const WriterSettings& settings) {
        auto odt = makeWriter(Format::odt, package_, charset, settings);
        if (!odt) return odt.error();
        odt_ = std::move(*odt);
        return Done{};
    }

    // This and the calls below use odt_ unchecked, so openPackage must have succeeded first;
    // makeOfficeWriter hands out no writer for which it failed.
    void emitChar(uint32_t ch) override { odt_->emitChar(ch); }
    void emitSpecial(uint32_t code) override { odt_->emitSpecial(code); }
    void emitTabStop(const TabStopDef& stop) override { odt_->emitTabStop(stop); }
    int32_t emitBreak(uint32_t code, uint32_t zero) override { return odt_->emitBreak(code, zero); }
    void setLineSpacing(uint32_t kind, int32_t twips, uint32_t b, uint32_t c) override {
        odt_->setLineSpacing(kind, twips, b, c);
    }
    void setFormat(uint32_t selector, int32_t a, int32_t b, int32_t c) override { odt_->setFormat(selector, a, b, c); }

    Result<Done> finish() override {
        if (finished_) return Done{};
        // Set before the work, so the document is sent at most once; a later call returns at once,
        // whatever the first one gave.
        finished_ = true;
        // The package is complete only after the odt writer has finished, so this must come before
        // the buffer is taken.
        if (auto done = odt_->finish(); !done) return done;
        // Moving from the stream lets the string take over its buffer instead of copying the
        // package.
        const std::string odt = std::move(package_).str();
        auto exported = bridge_.exportDocument(format_, odt, metadata_);
        if (!exported) return exported.error();
        out_.write(exported->data(), static_cast<std::streamsize>(exported->size()));
        // Flushing first brings out write errors that buffering would hide from the test below.
        out_.flush();
        if (!out_) return Error{"cannot write the output"};
        return Done{};
    }

private:
    OfficeFormat format_;
    std::ostream& out_;
    OfficeBridge& bridge_;
    OfficeBridge::Metadata metadata_;
    // Declared before odt_, which writes into it, so that it is destroyed after it.
    std::ostringstream package_;
    std::unique_ptr<DocumentWriter> odt_;
    bool finished_ = false;
};

}  // namespace

Result<std::unique_ptr<DocumentWriter>> makeOfficeWriter(OfficeFormat format, std::ostream& out, const Charset& charset,
                                                         const WriterSettings& settings, OfficeBridge& bridge,
                                                         OfficeBridge::Metadata metadata) {
    auto writer = std::make_unique<OfficeWriter>(format, out, bridge, std::move(metadata));
    if (auto opened = writer->openPackage(charset, settings); !opened) return opened.error();
    return std::unique_ptr<DocumentWriter>(std::move(writer));
}

std::vector<Registration> officeRegistrations() { return sinkRegistrationsFor<OfficeWriter>(); }

namespace {

// The registry's signature has no place for a bridge or metadata, so making a writer this way
// gives an error that names the format. Working writers come from makeOfficeWriter.
Result<std::unique_ptr<DocumentWriter>> madeByTheOfficeWriter(Format format, std::ostream&, const Charset&,
                                                              const WriterSettings&) {
    std::string message = "the ";
    message += formatInfo(format).name;
    message += " format is written through LibreOffice";
    return Error{std::move(message)};
}

std::vector<Registration> registrationsOfTheOfficeWriter(Format) { return officeRegistrations(); }

}  // namespace

// Registering pdf and docx still gives the registry their routines, even though its make refuses.
void registerOfficeFormats() {
    const FormatWriters office{.make = madeByTheOfficeWriter, .registrations = registrationsOfTheOfficeWriter};
    registerFormatWriters(Format::pdf, office);
    registerFormatWriters(Format::docx, office);
}

}  // namespace iwphost

// The iwpfilter Python package's native half: the host library driving the filter module,
// loaded the way iwpconv loads it, over three kinds of source (a path, bytes in memory, a
// Python binary file object) and into three kinds of target (bytes, a file descriptor, a
// Python binary file object).
//
// Every conversion runs with the GIL released. A Python file object is only touched with
// the GIL held, after taking the source's own lock first: a thread that holds the lock
// may wait for the GIL, never the other way round. So two conversions of one file object
// cannot interleave their seek and read calls, and none of them can deadlock.
//
// The public API, its docstrings and its types are in iwpfilter/__init__.py; this module
// is its engine, and its names are private.
#include <fcntl.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "formats/charset.h"
#include "formats/document_info.h"
#include "formats/document_origin.h"
#include "formats/registry.h"
#include "host/buffer_option.h"
#include "host/filter_module.h"
#include "host/filter_session.h"
#include "host/io_slots.h"
#ifdef IWP_WITH_LIBREVENGE
#include "librevenge/register_formats.h"
#endif
#include "formats/wang_probe.h"
#include "host/sink_routines.h"

namespace py = pybind11;

namespace {

// ---------------------------------------------------------------------------------------
// The exception types, from iwpfilter._errors; kept for the life of the process.

struct ErrorTypes {
    py::object error, notWangIwp, readError, writeError;
};

ErrorTypes& errorTypes() {
    static ErrorTypes* types = [] {
        py::module_ m = py::module_::import("iwpfilter._errors");
        return new ErrorTypes{m.attr("Error"), m.attr("NotWangIwp"), m.attr("ReadError"), m.attr("WriteError")};
    }();
    return *types;
}

[[noreturn]] void raise(const py::object& type, const std::string& message) {
    PyErr_SetString(type.ptr(), message.c_str());
    throw py::error_already_set();
}

// An OSError-shaped exception: errno, the system's reason, and the file when it has one.
[[noreturn]] void raiseOsError(const py::object& type, int err, const std::string& reason,
                               const std::optional<std::string>& file, py::object cause = py::none()) {
    py::object errnoValue = err != 0 ? py::object(py::int_(err)) : py::object(py::none());
    py::object e;
    if (file) {
        // The name as Python spells it: bytes that are not UTF-8 survive as surrogates.
        py::object name = py::reinterpret_steal<py::object>(
            PyUnicode_DecodeFSDefaultAndSize(file->data(), static_cast<Py_ssize_t>(file->size())));
        if (!name) throw py::error_already_set();
        e = type(errnoValue, reason, name);
    } else {
        e = type(errnoValue, reason);
    }
    if (!cause.is_none()) PyException_SetCause(e.ptr(), cause.release().ptr());
    PyErr_SetObject(type.ptr(), e.ptr());
    throw py::error_already_set();
}

// ---------------------------------------------------------------------------------------
// The filter module, loaded once, as iwpconv loads it: $IWPFILTER_MODULE, else the module
// by its file name, which the system finds through this extension's run path (beside it
// once installed by pip, the build tree's in a CMake build).

std::mutex moduleLock;
iwphost::FilterModule* loadedModule = nullptr;

const iwphost::FilterApi& filterApi() {
    std::lock_guard<std::mutex> guard(moduleLock);
    if (loadedModule == nullptr) {
        auto loaded = iwphost::FilterModule::load(iwphost::defaultModulePath(IWP_DEFAULT_MODULE));
        if (!loaded) raise(errorTypes().error, loaded.error().message);
        // Kept until the process ends: conversions on other threads may still run while
        // the interpreter shuts down.
        loadedModule = loaded->release();
    }
    return loadedModule->api();
}

// ---------------------------------------------------------------------------------------
// What went wrong in a conversion, found without the GIL and raised once it is back.

struct Failure {
    enum Kind { none, notWangIwp, read, write, other } kind = none;
    std::string message;
    int err = 0;
    std::optional<py::error_already_set> pythonError;  // raised by the file object

    void set(Kind k, std::string m, int e = 0) {
        if (kind != none) return;  // the first one tells what happened
        kind = k;
        message = std::move(m);
        err = e;
    }
};

// ---------------------------------------------------------------------------------------
// A source: the document's bytes, read at an offset.

class Source {
public:
    static std::shared_ptr<Source> fromPath(const std::string& path);
    static std::shared_ptr<Source> fromBuffer(const py::buffer& buffer);
    static std::shared_ptr<Source> fromFileObject(const py::object& file);

    // The last share may go on a thread without the GIL (a paragraph thread that
    // outlived its reader), so the Python references are dropped with it taken here.
    ~Source() {
        if (fd_ >= 0) ::close(fd_);
        if (view_ || owner_ || file_) {
            py::gil_scoped_acquire gil;
            if (view_) PyBuffer_Release(view_.get());
            owner_ = py::object();
            file_ = py::object();
        }
    }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    uint64_t size() const { return size_; }
    const std::optional<std::string>& path() const { return path_; }

    // Up to into.size() bytes at `offset`; -1 after a failure, which `failure` holds.
    // Called without the GIL.
    int64_t readAt(uint64_t offset, std::span<uint8_t> into, Failure& failure) {
        if (offset >= size_) return 0;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(into.size(), size_ - offset));
        if (data_ != nullptr) {
            std::memcpy(into.data(), data_ + offset, n);
            return static_cast<int64_t>(n);
        }
        if (fd_ >= 0) {
            size_t done = 0;
            while (done < n) {
                ssize_t got = ::pread(fd_, into.data() + done, n - done, static_cast<off_t>(offset + done));
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) {
                    failure.set(Failure::read, std::strerror(errno), errno);
                    return -1;
                }
                if (got == 0) break;
                done += static_cast<size_t>(got);
            }
            return static_cast<int64_t>(done);
        }
        return readFileObject(offset, into.first(n), failure);
    }

    iwphost::ReadAt readAtFor(Failure& failure) {
        return [this, &failure](uint64_t offset, std::span<uint8_t> into) -> size_t {
            int64_t got = readAt(offset, into, failure);
            return got < 0 ? 0 : static_cast<size_t>(got);
        };
    }

private:
    Source() = default;

    int64_t readFileObject(uint64_t offset, std::span<uint8_t> into, Failure& failure) {
        std::lock_guard<std::mutex> guard(fileLock_);
        py::gil_scoped_acquire gil;
        try {
            file_.attr("seek")(offset);
            size_t done = 0;
            while (done < into.size()) {
                py::object chunk = file_.attr("read")(into.size() - done);
                if (!PyBytes_Check(chunk.ptr())) {
                    failure.set(Failure::read, "the file object's read() gave no bytes (is it opened in binary mode?)");
                    return -1;
                }
                const size_t got = static_cast<size_t>(PyBytes_GET_SIZE(chunk.ptr()));
                if (got == 0) break;
                const size_t take = std::min(got, into.size() - done);
                std::memcpy(into.data() + done, PyBytes_AS_STRING(chunk.ptr()), take);
                done += take;
            }
            return static_cast<int64_t>(done);
        } catch (py::error_already_set& e) {
            if (failure.kind == Failure::none) {
                failure.set(Failure::read, "the file object's read failed");
                failure.pythonError.emplace(std::move(e));
            }
            return -1;
        } catch (const std::exception& e) {
            // Nothing may unwind through the filter, whose frames are C.
            failure.set(Failure::read, std::string("the file object's read failed: ") + e.what());
            return -1;
        }
    }

    int fd_ = -1;
    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    std::unique_ptr<Py_buffer> view_;
    py::object owner_;  // the bytes behind data_, or the file object; touched with the GIL only
    py::object file_;
    std::mutex fileLock_;
    std::optional<std::string> path_;
};

std::shared_ptr<Source> Source::fromPath(const std::string& path) {
    std::shared_ptr<Source> s(new Source());
    s->path_ = path;
    int fd = -1, err = 0;
    struct stat st {};
    {
        py::gil_scoped_release release;  // a slow or hung file system holds no other thread back
        // O_NONBLOCK so that a FIFO named by mistake does not wait for a writer; a regular
        // file reads the same either way.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) err = errno;
        else if (::fstat(fd, &st) != 0) err = errno;
    }
    if (fd >= 0) s->fd_ = fd;
    if (err != 0) raiseOsError(errorTypes().readError, err, std::strerror(err), path);
    if (S_ISDIR(st.st_mode)) raiseOsError(errorTypes().readError, EISDIR, std::strerror(EISDIR), path);
    if (!S_ISREG(st.st_mode)) raise(errorTypes().error, path + ": not a regular file");
    s->size_ = static_cast<uint64_t>(st.st_size);
    return s;
}

std::shared_ptr<Source> Source::fromBuffer(const py::buffer& buffer) {
    std::shared_ptr<Source> s(new Source());
    auto view = std::make_unique<Py_buffer>();
    if (PyObject_GetBuffer(buffer.ptr(), view.get(), PyBUF_SIMPLE) != 0) throw py::error_already_set();
    s->data_ = static_cast<const uint8_t*>(view->buf);
    s->size_ = static_cast<uint64_t>(view->len);
    s->view_ = std::move(view);
    s->owner_ = buffer;
    return s;
}

std::shared_ptr<Source> Source::fromFileObject(const py::object& file) {
    std::shared_ptr<Source> s(new Source());
    s->file_ = file;
    // The size as the file object tells it now; what lies beyond reads as the end.
    py::object end = file.attr("seek")(0, 2);
    s->size_ = end.cast<uint64_t>();
    return s;
}

// ---------------------------------------------------------------------------------------
// The HostIo the filter reads a source through, one per conversion: its own position,
// the 64-bit operations, and a seek before the start refused, as the file host's is.

class SourceIo {
public:
    SourceIo(Source& source, Failure& failure) : source_(source), failure_(failure) {
        handle_.owner = this;
        handle_.io.read = &read;
        handle_.io.seek = &seek;
        handle_.io.tell = &tell;
        handle_.io.getInfo = &getInfo;
        handle_.io.seek64 = &seek64;
        handle_.io.tell64 = &tell64;
    }
    SourceIo(const SourceIo&) = delete;
    SourceIo& operator=(const SourceIo&) = delete;

    HostIo* hostIo() { return &handle_.io; }

private:
    using Handle = iwphost::HostIoHandle<SourceIo>;
    static SourceIo& self(HostIo* io) { return *Handle::ownerOf(io); }

    static int32_t IWP_CDECL read(HostIo* io, void* buffer, uint32_t count, uint32_t* bytesRead) {
        SourceIo& s = self(io);
        *bytesRead = 0;
        if (s.position_ < 0) return 0;
        int64_t got = s.source_.readAt(static_cast<uint64_t>(s.position_), {static_cast<uint8_t*>(buffer), count},
                                       s.failure_);
        if (got < 0) return iwphost::ioStatusFailed;
        *bytesRead = static_cast<uint32_t>(got);
        s.position_ += got;
        return 0;
    }
    static int32_t moveTo(SourceIo& s, uint32_t origin, int64_t offset) {
        int64_t base = 0;
        switch (origin) {
            case 0: base = 0; break;
            case 1: base = s.position_; break;
            case 2: base = static_cast<int64_t>(s.source_.size()); break;
            default: return iwphost::ioStatusUnsupported;
        }
        if (base + offset < 0) return iwphost::ioStatusRefused;
        s.position_ = base + offset;
        return 0;
    }
    static int32_t IWP_CDECL seek(HostIo* io, uint32_t origin, int32_t offset) {
        return moveTo(self(io), origin, offset);
    }
    static int32_t IWP_CDECL seek64(HostIo* io, uint32_t origin, uint32_t lo, int32_t hi) {
        return moveTo(self(io), origin, iwphost::seek64Offset(lo, hi));
    }
    static int32_t IWP_CDECL tell(HostIo* io, uint32_t* position) {
        *position = static_cast<uint32_t>(self(io).position_);
        return 0;
    }
    static int32_t IWP_CDECL tell64(HostIo* io, int64_t* position) {
        *position = self(io).position_;
        return 0;
    }
    static int32_t IWP_CDECL getInfo(HostIo*, uint32_t id, void*) {
        return id == hostIoInfo64BitOps ? 0 : iwphost::ioStatusUnsupported;
    }

    Handle handle_{};
    Source& source_;
    Failure& failure_;
    int64_t position_ = 0;
};

// ---------------------------------------------------------------------------------------
// Targets: a stream buffer that hands its bytes on in chunks of 64 KB.

class ChunkBuffer : public std::streambuf {
public:
    using Deliver = std::function<bool(std::string_view)>;
    explicit ChunkBuffer(Deliver deliver) : deliver_(std::move(deliver)), buffer_(chunkBytes) {
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    }

protected:
    int_type overflow(int_type ch) override {
        if (!drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(ch);
            pbump(1);
        }
        return traits_type::not_eof(ch);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::streamsize done = 0;
        while (done < n) {
            if (pptr() == epptr() && !drain()) return done;
            const std::streamsize room = epptr() - pptr();
            const std::streamsize take = std::min(room, n - done);
            std::memcpy(pptr(), s + done, static_cast<size_t>(take));
            pbump(static_cast<int>(take));
            done += take;
        }
        return done;
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    bool drain() {
        const size_t used = static_cast<size_t>(pptr() - pbase());
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return used == 0 || deliver_({buffer_.data(), used});
    }

    static constexpr size_t chunkBytes = 64 * 1024;
    Deliver deliver_;
    std::vector<char> buffer_;
};

// Where a conversion's output goes. Exactly one of the three.
struct Target {
    std::string* bytes = nullptr;
    int fd = -1;
    py::object* file = nullptr;  // its write(), called with the GIL

    ChunkBuffer::Deliver deliver(Failure& failure) const {
        if (bytes != nullptr)
            return [this](std::string_view chunk) {
                bytes->append(chunk);
                return true;
            };
        if (fd >= 0)
            return [this, &failure](std::string_view chunk) {
                while (!chunk.empty()) {
                    ssize_t n = ::write(fd, chunk.data(), chunk.size());
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0) {
                        failure.set(Failure::write, std::strerror(errno), errno);
                        return false;
                    }
                    chunk.remove_prefix(static_cast<size_t>(n));
                }
                return true;
            };
        return [this, &failure](std::string_view chunk) {
            py::gil_scoped_acquire gil;
            try {
                while (!chunk.empty()) {
                    py::object n = file->attr("write")(py::bytes(chunk.data(), chunk.size()));
                    // A buffered stream takes it all and may answer None; a raw one may take
                    // part of it, and one that takes nothing would never finish.
                    const size_t wrote = n.is_none() ? chunk.size() : n.cast<size_t>();
                    if (wrote == 0) {
                        failure.set(Failure::write, "the file object's write() took nothing");
                        return false;
                    }
                    chunk.remove_prefix(std::min(wrote, chunk.size()));
                }
                return true;
            } catch (py::error_already_set& e) {
                if (failure.kind == Failure::none) {
                    failure.set(Failure::write, "the file object's write failed");
                    failure.pythonError.emplace(std::move(e));
                }
                return false;
            } catch (const std::exception& e) {
                failure.set(Failure::write, std::string("the file object's write failed: ") + e.what());
                return false;
            }
        };
    }
};

// ---------------------------------------------------------------------------------------
// An opened document: its source, checked and described.

struct Opened {
    std::shared_ptr<Source> source;
    iwphost::DocumentInfo described;
    std::string truncated;  // what the header of a document cut short lists past its end
};

// Raises what the failure says, with the GIL held.
void raiseFailure(Failure& f, const std::optional<std::string>& file) {
    const ErrorTypes& t = errorTypes();
    switch (f.kind) {
        case Failure::none: return;
        case Failure::notWangIwp: raise(t.notWangIwp, f.message);
        case Failure::read:
        case Failure::write: {
            const py::object& type = f.kind == Failure::read ? t.readError : t.writeError;
            // A write error is the target's, which the caller names.
            const std::optional<std::string> named = f.kind == Failure::read ? file : std::nullopt;
            if (f.pythonError) {
                py::object cause = f.pythonError->value();
                // KeyboardInterrupt and the like go on as they are.
                if (!PyObject_IsInstance(cause.ptr(), PyExc_Exception)) {
                    f.pythonError->restore();
                    throw py::error_already_set();
                }
                py::object errnoValue = py::getattr(cause, "errno", py::none());
                int err = errnoValue.is_none() ? 0 : errnoValue.cast<int>();
                raiseOsError(type, err, f.message + ": " + py::str(cause).cast<std::string>(), named, cause);
            }
            raiseOsError(type, f.err, f.message, named);
        }
        case Failure::other: raise(t.error, f.message);
    }
}

std::shared_ptr<Source> sourceOf(const py::object& source) {
    if (py::isinstance<py::bytes>(source)) return Source::fromBuffer(source);
    if (PyObject_CheckBuffer(source.ptr())) return Source::fromBuffer(source);
    return Source::fromFileObject(source);
}

// The Wang IWP test, as iwpconv applies it, and the description of the structure.
Opened openSource(const std::shared_ptr<Source>& source, bool forceFormat) {
    Opened o{source, {}, {}};
    Failure failure;
    {
        py::gil_scoped_release release;
        if (source->size() == 0) {
            failure.set(Failure::notWangIwp, "the file is empty");
        } else {
            iwphost::ReadAt readAt = source->readAtFor(failure);
            iwphost::ProbeResult wang = iwphost::probeWangIwp(readAt, source->size());
            if (failure.kind == Failure::none && !wang.isWangIwp && !forceFormat)
                failure.set(Failure::notWangIwp, "not a Wang IWP document: " + wang.reason);
            if (failure.kind == Failure::none) {
                o.described = iwphost::describeDocument(readAt, source->size());
                o.truncated = std::move(wang.truncated);
            }
        }
    }
    raiseFailure(failure, source->path());
    return o;
}

bool isWangIwp(const std::shared_ptr<Source>& source) {
    Failure failure;
    bool answer = false;
    {
        py::gil_scoped_release release;
        if (source->size() > 0) answer = iwphost::probeWangIwp(source->readAtFor(failure), source->size()).isWangIwp;
    }
    raiseFailure(failure, source->path());
    return answer;
}

const iwphost::Charset& charsetOf(const std::string& name) {
    auto c = iwphost::charsetNamed(name);
    if (!c) throw py::value_error(c.error().message);
    return **c;
}

iwphost::Format formatOf(const std::string& name) {
    auto f = iwphost::formatNamed(name);
    if (!f) throw py::value_error(f.error().message);
    if (iwphost::isOfficeFormat(*f))
        throw py::value_error("the " + name +
                              " format is exported by LibreOffice, which iwpconv drives: use iwpconv -f " + name);
    if (!iwphost::isBuiltIn(*f))
        raise(errorTypes().error, "the " + name + " format is not built in (it needs librevenge)");
    return *f;
}

// The conversion as iwpconv makes it: the format's writer and its registrations, the
// read to the document's end, then the writer's finish. Without the GIL.
void convertInto(const iwphost::FilterApi& api, Source& source, iwphost::Format format, const iwphost::Charset& charset,
                 const iwphost::DocumentOrigin& origin, const Target& target, Failure& failure) {
    ChunkBuffer buffer(target.deliver(failure));
    std::ostream out(&buffer);
    auto writer = iwphost::makeWriter(format, out, charset, {.origin = origin});
    if (!writer) return failure.set(Failure::other, writer.error().message);
    SourceIo io(source, failure);
    auto run = iwphost::runConversion(api, io.hostIo(), **writer, {.registrations = iwphost::registrationsFor(format)});
    if (!run) return failure.set(Failure::other, run.error().message);
    // The filter reads a failed read as the end of the document: the output would be cut
    // short, so it is an error, as in iwpconv.
    if (failure.kind != Failure::none) return;
    auto finished = (*writer)->finish();
    out.flush();
    if (failure.kind != Failure::none) return;
    if (!finished) return failure.set(Failure::write, finished.error().message);
    if (!(*writer)->faults().empty())
        failure.set(Failure::other, "the filter broke the host contract: " + (*writer)->faults().front());
}

// name: the source's file name, which the outputs that can say where they came from
// give (the HTML title, the ODF metadata), as iwpconv's do; empty for none.
void convertOpened(const Opened& o, const std::string& formatName, const std::string& charsetName,
                   const std::string& name, const Target& target) {
    const iwphost::Format format = formatOf(formatName);
    const iwphost::Charset& charset = charsetOf(charsetName);
    const iwphost::FilterApi& api = filterApi();
    const iwphost::DocumentOrigin origin = iwphost::conversionOrigin(name, o.truncated, o.described.problems);
    Failure failure;
    {
        py::gil_scoped_release release;
        convertInto(api, *o.source, format, charset, origin, target, failure);
    }
    raiseFailure(failure, o.source->path());
}

py::dict descriptionOf(const iwphost::DocumentInfo& d, size_t characters);

// The description with what a conversion counts (characters per text stream, paragraph
// ends), as `iwpconv info` gives it.
py::dict infoOf(const Opened& o) {
    const iwphost::FilterApi& api = filterApi();
    Failure failure;
    iwphost::CountingSink counts;
    std::string runError;
    {
        py::gil_scoped_release release;
        SourceIo io(*o.source, failure);
        auto run = iwphost::runConversion(api, io.hostIo(), counts);
        if (!run) runError = run.error().message;
    }
    if (!runError.empty()) failure.set(Failure::other, runError);
    raiseFailure(failure, o.source->path());
    iwphost::DocumentInfo d = o.described;
    // As iwpconv info: a document cut short says so first.
    if (!o.truncated.empty()) d.problems.insert(d.problems.begin(), "truncated: " + o.truncated);
    iwphost::addCounts(d, counts);
    return descriptionOf(d, counts.characters());
}

// ---------------------------------------------------------------------------------------
// Paragraphs as the filter sends them, on a thread of their own that runs ahead of the
// reader by a few paragraphs at most: the filter's read runs to the document's end
// between two returns, so a paragraph is handed over the moment its break arrives, and
// the reader's pace holds the filter back. Memory stays one paragraph piece and the few
// queued; a paragraph longer than maxPieceChars goes out in pieces.

enum AttributeBit : uint8_t { bold = 1, underline = 2, doubleUnderline = 4, superscript = 8, subscript = 16 };

uint8_t attributeBit(int32_t attribute) {
    switch (attribute) {
        case 2: return bold;
        case 4: return underline;
        case 5: return doubleUnderline;
        case 10: return superscript;
        case 11: return subscript;
        default: return 0;
    }
}

struct Paragraph {
    std::u32string text;
    std::vector<std::pair<uint32_t, uint8_t>> runs;  // (start, attributes) of each change
    uint32_t stream = 0;
    int32_t alignment = 1;
    int32_t indentLeft = 0;
    int32_t indentFirstLine = 0;
    int32_t lineSpacing = 240;
    std::vector<TabStopDef> stops;
    bool continued = false;  // cut at maxPieceChars: the paragraph goes on in the next one
};

class ParagraphRun;

class ParagraphSink final : public iwphost::HostSink {
public:
    ParagraphSink(ParagraphRun& run, const iwphost::Charset& charset) : run_(run), charset_(charset) {}

    void emitChar(uint32_t ch) override { add(ch < 256 ? charset_.codePoints[ch] : U'\uFFFD'); }
    void emitSpecial(uint32_t code) override {
        if (code == specialTab) add(U'\t');
        else if (code == specialCode6) add(iwphost::specialCode6Character);
        else if (code == specialStreamChange) streamsSeen_ += 1;
    }
    void emitTabStop(const TabStopDef& stop) override { incoming_.push_back(stop); }
    int32_t emitBreak(uint32_t code, uint32_t) override;
    void setLineSpacing(uint32_t, int32_t twips, uint32_t, uint32_t) override { lineSpacing_ = twips; }
    void setFormat(uint32_t selector, int32_t a, int32_t b, int32_t c) override {
        switch (selector) {
            case formatAttribute:
                if (uint8_t bit = attributeBit(a)) attributes_ = b != 0 ? attributes_ | bit : attributes_ & ~bit;
                break;
            case formatAlignment: alignment_ = a; break;
            case formatIndent:
                indentLeft_ = a;
                indentFirstLine_ = c;
                break;
            case formatTabListOpen: incoming_.clear(); break;
            case formatTabListClose: stops_ = incoming_; break;
            default: break;
        }
    }

    static constexpr size_t maxPieceChars = size_t{1} << 20;

private:
    void add(char32_t ch);
    void handOver(bool continued);

    ParagraphRun& run_;
    const iwphost::Charset& charset_;
    Paragraph current_;
    bool started_ = false;  // the current paragraph has its stream number
    uint8_t attributes_ = 0;
    uint32_t streamsSeen_ = 0;
    int32_t alignment_ = 1, indentLeft_ = 0, indentFirstLine_ = 0, lineSpacing_ = 240;
    std::vector<TabStopDef> incoming_, stops_;
};

// What the conversion thread and the reader share. The thread holds a share of it, so
// that a reader gone on the thread itself (a Python object collected during one of its
// file object's reads) leaves it alive until the thread ends.
class ParagraphRun {
public:
    ParagraphRun(std::shared_ptr<Source> source, const iwphost::Charset& charset)
        : source(std::move(source)), sink(*this, charset) {}

    // From the sink: blocks while the queue is full; false once the reader has gone.
    bool put(Paragraph&& p) {
        std::unique_lock<std::mutex> guard(lock);
        room.wait(guard, [&] {
            return cancelled_ || queue.empty() || (queue.size() < maxQueued && queuedChars < maxQueuedChars);
        });
        if (cancelled_) return false;
        queuedChars += p.text.size();
        queue.push_back(std::move(p));
        ready.notify_all();
        return true;
    }
    bool cancelled() {
        std::lock_guard<std::mutex> guard(lock);
        return cancelled_;
    }
    void cancel() {
        {
            std::lock_guard<std::mutex> guard(lock);
            cancelled_ = true;
        }
        room.notify_all();
    }

    void produce(const iwphost::FilterApi& api) {
        SourceIo io(*source, failure);
        auto session = iwphost::FilterSession::start(api, io.hostIo(), sink, iwphost::sinkRegistrations());
        if (!session) {
            runError = session.error().message;
        } else {
            (*session)->open();
            (*session)->section();
            // The break answers 1 only once the reader has gone, so one read normally
            // converts the whole document; the bound is readToEnd's.
            for (size_t reads = 0; sink.documentEnds() == 0 && !cancelled(); ++reads) {
                if (reads == 100000) {
                    runError = "the document did not end within 100000 VwStreamRead calls";
                    break;
                }
                (*session)->read();
            }
            (*session)->finish();
        }
        std::lock_guard<std::mutex> guard(lock);
        done = true;
        ready.notify_all();
    }

    static constexpr size_t maxQueued = 16;
    static constexpr size_t maxQueuedChars = size_t{1} << 20;

    std::shared_ptr<Source> source;
    Failure failure;
    std::string runError;
    ParagraphSink sink;
    std::mutex lock;
    std::condition_variable ready, room;
    std::deque<Paragraph> queue;
    size_t queuedChars = 0;
    bool done = false;

private:
    bool cancelled_ = false;
};

class ParagraphStream {
public:
    ParagraphStream(std::shared_ptr<Source> source, const iwphost::Charset& charset, const iwphost::FilterApi& api)
        : run_(std::make_shared<ParagraphRun>(std::move(source), charset)) {
        producer_ = std::thread([run = run_, &api] { run->produce(api); });
    }
    ~ParagraphStream() { close(); }

    // The next paragraph, or nothing at the end; raises what stopped the conversion once
    // the paragraphs before it are taken.
    std::optional<Paragraph> next() {
        ParagraphRun& r = *run_;
        std::optional<Paragraph> p;
        {
            py::gil_scoped_release release;
            std::unique_lock<std::mutex> guard(r.lock);
            r.ready.wait(guard, [&] { return !r.queue.empty() || r.done; });
            if (!r.queue.empty()) {
                p = std::move(r.queue.front());
                r.queuedChars -= p->text.size();
                r.queue.pop_front();
                r.room.notify_all();
            }
        }
        if (!p && !producer_.joinable()) return p;
        if (!p) {
            close();
            raiseFailure(r.failure, r.source->path());
            if (!r.runError.empty()) raise(errorTypes().error, r.runError);
        }
        return p;
    }

    // Stops the conversion at the next paragraph end and waits for it.
    void close() {
        if (!producer_.joinable()) return;
        run_->cancel();
        if (producer_.get_id() == std::this_thread::get_id()) {
            producer_.detach();
            return;
        }
        py::gil_scoped_release release;
        producer_.join();
    }

private:
    std::shared_ptr<ParagraphRun> run_;
    std::thread producer_;
};

void ParagraphSink::add(char32_t ch) {
    if (!started_) {
        current_.stream = streamsSeen_;
        started_ = true;
    }
    if (current_.runs.empty() || current_.runs.back().second != attributes_)
        current_.runs.emplace_back(static_cast<uint32_t>(current_.text.size()), attributes_);
    current_.text.push_back(ch);
    if (current_.text.size() == maxPieceChars) handOver(true);
}

void ParagraphSink::handOver(bool continued) {
    if (!started_) current_.stream = streamsSeen_;
    current_.alignment = alignment_;
    current_.indentLeft = indentLeft_;
    current_.indentFirstLine = indentFirstLine_;
    current_.lineSpacing = lineSpacing_;
    current_.stops = stops_;
    current_.continued = continued;
    const uint32_t stream = current_.stream;
    run_.put(std::move(current_));
    current_ = Paragraph{};
    // A piece's paragraph goes on in the same stream.
    if (continued) current_.stream = stream;
    started_ = continued;
}

int32_t ParagraphSink::emitBreak(uint32_t code, uint32_t) {
    if (run_.cancelled()) return 1;
    // A paragraph that the document's end cuts short counts when it holds text.
    if (code == breakParagraph || (code == breakDocument && !current_.text.empty())) handOver(false);
    return 0;
}

py::object paragraphTuple(Paragraph& p) {
    py::object text = py::reinterpret_steal<py::object>(
        PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, p.text.data(), static_cast<Py_ssize_t>(p.text.size())));
    if (!text) throw py::error_already_set();
    py::list runs;
    for (size_t k = 0; k < p.runs.size(); ++k) {
        if (p.runs[k].second == 0) continue;
        const uint32_t end = k + 1 < p.runs.size() ? p.runs[k + 1].first : static_cast<uint32_t>(p.text.size());
        runs.append(py::make_tuple(p.runs[k].first, end, p.runs[k].second));
    }
    py::list stops;
    for (const TabStopDef& s : p.stops) stops.append(py::make_tuple(s.position, s.type));
    return py::make_tuple(text, p.stream, p.alignment, p.indentLeft, p.indentFirstLine, p.lineSpacing, stops, runs,
                          p.continued);
}

py::dict descriptionOf(const iwphost::DocumentInfo& d, size_t characters) {
    py::list streams;
    for (const iwphost::StreamInfo& s : d.streams) {
        py::dict e;
        e["firstBlock"] = s.firstBlock;
        e["chainBlocks"] = s.chainBlocks;
        e["endMarker"] = s.endMarker;
        e["textBytes"] = s.textBytes;
        e["runPairs"] = s.runPairs;
        e["runWindows"] = s.runWindows;
        e["runTableClosed"] = s.runTableClosed;
        e["formatLines"] = s.formatLines;
        e["characters"] = s.characters;
        streams.append(e);
    }
    py::dict header;
    const char* offsets[] = {"256", "258", "260", "262", "264"};
    for (size_t k = 0; k < 5; ++k) header[offsets[k]] = d.headerWords[k];
    py::dict out;
    out["size"] = d.fileSize;
    out["headerWords"] = header;
    out["streams"] = streams;
    out["paragraphs"] = d.paragraphs;
    out["characters"] = characters;
    out["problems"] = d.problems;
    return out;
}

}  // namespace

PYBIND11_MODULE(_iwpfilter, m) {
    m.doc() = "The native half of iwpfilter; use the iwpfilter package.";
#ifdef IWP_WITH_LIBREVENGE
    iwphost::registerLibrevengeFormats();
#endif

    py::class_<Opened>(m, "Opened")
        .def("info", &infoOf)
        .def("convert_to_bytes",
             [](const Opened& o, const std::string& format, const std::string& charset, const py::bytes& name) {
                 std::string bytes;
                 convertOpened(o, format, charset, name, Target{.bytes = &bytes});
                 return py::bytes(bytes);
             })
        .def("convert_to_fd", [](const Opened& o, int fd, const std::string& format, const std::string& charset,
                                 const py::bytes& name) { convertOpened(o, format, charset, name, Target{.fd = fd}); })
        .def("convert_to_file",
             [](const Opened& o, py::object file, const std::string& format, const std::string& charset,
                const py::bytes& name) { convertOpened(o, format, charset, name, Target{.file = &file}); })
        .def("paragraphs", [](const Opened& o, const std::string& charset) {
            const iwphost::Charset& c = charsetOf(charset);
            return std::make_unique<ParagraphStream>(o.source, c, filterApi());
        });

    py::class_<ParagraphStream>(m, "ParagraphStream")
        .def("next",
             [](ParagraphStream& s) -> py::object {
                 std::optional<Paragraph> p = s.next();
                 return p ? paragraphTuple(*p) : py::object(py::none());
             })
        .def("close", &ParagraphStream::close);

    m.def("open_path", [](const py::bytes& path, bool forceFormat) {
        return openSource(Source::fromPath(path.cast<std::string>()), forceFormat);
    });
    m.def("open_object",
          [](const py::object& source, bool forceFormat) { return openSource(sourceOf(source), forceFormat); });
    m.def("is_wang_iwp_path",
          [](const py::bytes& path) { return isWangIwp(Source::fromPath(path.cast<std::string>())); });
    m.def("is_wang_iwp_object", [](const py::object& source) { return isWangIwp(sourceOf(source)); });

    m.def("formats", [] {
        py::list names;
        // pdf and docx go through a LibreOffice that iwpconv drives; not from here.
        for (const iwphost::FormatInfo& f : iwphost::allFormats())
            if (iwphost::isBuiltIn(f.format) && !iwphost::isOfficeFormat(f.format))
                names.append(py::make_tuple(std::string(f.name), std::string(f.extension), f.binary));
        return names;
    });
    m.def("charsets", [] {
        py::list names;
        for (std::string_view n : iwphost::charsetNames()) names.append(std::string(n));
        return names;
    });
    m.def("set_read_buffer_kb", [](uint32_t kb) {
        if (kb < 1 || kb > 65536) throw py::value_error("the read buffer must be 1 to 65536 KB");
        iwphost::setReadBufferKb(kb);
    });
    m.def("filter_build", [] {
        const iwphost::FilterApi& api = filterApi();
        char date[12] = {}, time[9] = {};
        uint16_t formatId = 0;
        if (api.getInfo(date, infoBuildDate) == 0 || api.getInfo(time, infoBuildTime) == 0 ||
            api.getInfo(&formatId, infoFileFormatId) == 0)
            return py::object(py::none());
        date[sizeof date - 1] = '\0';
        time[sizeof time - 1] = '\0';
        return py::object(py::make_tuple(formatId, std::string(date), std::string(time)));
    });
}

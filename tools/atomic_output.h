// Where iwpconv's outputs go, and how they are written.
//
// An output that is a file appears whole or not at all. It is written to a temporary
// file beside its target and renamed into place by commit(); until then the target is
// left as it was. A temporary file is removed when its AtomicOutput is dropped without a
// commit, and, by the thread that removeTemporariesOnSignal() starts, when SIGINT,
// SIGTERM or SIGHUP ends the process. Its writer holds an flock(2) on it for as long as
// it lives, so that a later run tells a live temporary from one a killed run left.
//
// An output that is not a file (standard output, and with -o a FIFO, a character device
// or a terminal) is written in place, as a stream: it is never renamed over, replaced or
// removed. Nothing else is ever renamed over but a regular file or a symbolic link.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "host/result.h"

namespace iwpconv {

// A file descriptor, closed when dropped.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();
    int get() const { return fd_; }
    int release();
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The folder that -d names. Outputs are made below it only: the folders that lead to an
// output are opened from it one at a time, never through a symbolic link and never
// through "..", so that a link inside it cannot send an output (or a --force
// replacement) elsewhere. The root itself is followed as given, made when missing.
class OutputTree {
public:
    explicit OutputTree(std::filesystem::path root) : root_(std::move(root)) {}
    const std::filesystem::path& root() const { return root_; }
    // The folder that holds `relative` (a path below the root), open (a descriptor the
    // caller closes); with `create`, the folders missing on the way are made, else a
    // missing one is an error.
    iwphost::Result<int> folderOf(const std::filesystem::path& relative, bool create) const;

private:
    iwphost::Result<int> rootFd(bool create) const;

    std::filesystem::path root_;
    mutable std::mutex lock_;
    mutable UniqueFd fd_;
};

// What stands at an output's place, found before the conversion so that a target that
// cannot be written is refused before any work.
class OutputPlace {
public:
    // target: the path shown in messages; tree: the -d folder it lies below, or null for
    // a target named with -o, which may be written in place when it is a FIFO, a
    // character device, a terminal, or the file that is standard output already.
    static iwphost::Result<OutputPlace> find(const std::filesystem::path& target, const OutputTree* tree);
    // A regular file or a symbolic link holds the name: kept unless replacing.
    bool exists() const { return kind_ == Kind::file; }

private:
    friend class AtomicOutput;
    enum class Kind { absent, file, inPlace, standardOutput };
    std::filesystem::path target_;
    UniqueFd folder_;  // for a file: its folder
    std::string name_;
    Kind kind_ = Kind::absent;
};

class AtomicOutput {
public:
    struct Committed {};

    // slot: a number below maxSlots that no other live AtomicOutput holds (a worker's).
    static iwphost::Result<std::unique_ptr<AtomicOutput>> create(OutputPlace place, size_t slot);
    // Standard output, written in place and left open.
    static std::unique_ptr<AtomicOutput> standardOutput();
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    std::ostream& stream() { return out_; }
    // A file: flushes and syncs the temporary file and renames it to the target; with
    // replace false an existing target is kept and the commit fails. In place: flushes.
    iwphost::Result<Committed> commit(bool replace);

    // `message`, with the system's reason for the first write that failed, if one did.
    std::string withReason(std::string message) const;
    bool writeFailed() const { return file_.error() != 0; }
    bool isStandardOutput() const { return standardOutput_; }
    // Written in place rather than as a file (standard output, a FIFO, a device).
    bool inPlace() const { return temporary_.empty(); }
    bool isTerminal() const;

    static constexpr size_t maxSlots = 256;

private:
    // Writes through one descriptor, opened once: each open of a path is a lookup in its
    // directory, and a batch puts thousands of outputs in one directory. Remembers the
    // errno of the first failure.
    class FileBuffer : public std::streambuf {
    public:
        FileBuffer(int fd, bool owned);
        ~FileBuffer() override;
        // Writes what is held, then (when owned) closes the descriptor, after an fsync
        // when `sync`; false when a write, the fsync or the close failed.
        bool close(bool sync);
        int error() const { return error_; }
        int fd() const { return fd_; }

    protected:
        int_type overflow(int_type ch) override;
        std::streamsize xsputn(const char* data, std::streamsize n) override;
        int sync() override;

    private:
        bool writeOut(const char* data, size_t n);
        bool drain();
        void failWith(int error);

        int fd_;
        bool owned_;
        std::unique_ptr<char[]> buffer_;
        int error_ = 0;
    };

    AtomicOutput(std::filesystem::path target, int fd, bool owned);
    void discard();
    void releaseSlot();

    std::filesystem::path target_;
    UniqueFd folder_;
    std::string name_;
    std::string temporary_;  // its name in folder_; empty when written in place
    UniqueFd lock_;          // holds the temporary's flock until it is renamed or removed
    size_t slot_ = maxSlots;
    bool standardOutput_ = false;
    FileBuffer file_;
    std::ostream out_;
    bool done_ = false;
};

// Call once before any AtomicOutput is created, while the process has one thread: it
// blocks SIGINT, SIGTERM and SIGHUP in every thread to come and starts the one that
// removes the live temporary files when they arrive; and it ignores SIGPIPE and SIGXFSZ,
// so that a closed pipe or the file size limit is a failed write with its reason.
void removeTemporariesOnSignal();
// A function that the signal thread calls with the signal before it removes the
// temporary files and ends the process: the place to say what the run leaves undone.
void noteSignalsWith(void (*note)(int sig));

// Removes the temporary files that a process killed outright (SIGKILL, a crash, a power
// cut) left beside these targets, so that a run that converts them again leaves the
// output tree exactly as an uninterrupted run would. A temporary file whose writer still
// lives (it holds its lock: another run, converting now) is left alone. With a tree,
// the targets lie below its root and their folders are opened as outputs are. Each
// folder is read once.
void removeLeftoverTemporaries(const std::vector<std::filesystem::path>& targets, const OutputTree* tree = nullptr);

}  // namespace iwpconv

// An output file that appears whole or not at all. It is written to a temporary file
// beside its target and renamed into place by commit(); until then the target is left
// as it was. A temporary file is removed when its AtomicOutput is dropped without a
// commit, and, by the handler that removeTemporariesOnSignal() installs, when SIGINT,
// SIGTERM or SIGHUP ends the process.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <ostream>
#include <streambuf>
#include <vector>

#include "host/result.h"

namespace iwpconv {

class AtomicOutput {
public:
    struct Committed {};

    // slot: a number below maxSlots that no other live AtomicOutput holds (a worker's).
    static iwphost::Result<std::unique_ptr<AtomicOutput>> create(const std::filesystem::path& target, size_t slot);
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    std::ostream& stream() { return out_; }
    // Flushes and syncs the temporary file and renames it to the target; with
    // replace false an existing target is kept and the commit fails.
    iwphost::Result<Committed> commit(bool replace);

    static constexpr size_t maxSlots = 256;

private:
    // Writes to the temporary file through the descriptor that created it, so that the
    // file is opened once: each open of a path is a lookup in its directory, and a batch
    // puts thousands of outputs in one directory.
    class FileBuffer : public std::streambuf {
    public:
        explicit FileBuffer(int fd);
        ~FileBuffer() override;
        // Writes what is held and closes the descriptor, after an fsync when `sync`;
        // false when a write, the fsync or the close failed.
        bool close(bool sync);

    protected:
        int_type overflow(int_type ch) override;
        std::streamsize xsputn(const char* data, std::streamsize n) override;
        int sync() override;

    private:
        bool writeOut(const char* data, size_t n);
        bool drain();

        int fd_;
        std::unique_ptr<char[]> buffer_;
        bool failed_ = false;
    };

    AtomicOutput(std::filesystem::path target, std::filesystem::path temporary, size_t slot, int fd);
    void discard();

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    size_t slot_;
    FileBuffer file_;
    std::ostream out_;
    bool done_ = false;
};

// Call once before any AtomicOutput is created, while the process has one thread.
void removeTemporariesOnSignal();

// Removes the temporary files that a process killed outright (SIGKILL, a crash, a power
// cut) left beside these targets, so that a run that converts them again leaves the
// output tree exactly as an uninterrupted run would. Each folder is read once.
void removeLeftoverTemporaries(const std::vector<std::filesystem::path>& targets);

}  // namespace iwpconv

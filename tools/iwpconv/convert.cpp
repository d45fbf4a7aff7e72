#include "tools/iwpconv/convert.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "formats/document_info.h"
#include "formats/document_origin.h"
#include "formats/registry.h"
#include "host/filter_session.h"
#include "host/io.h"
#include "host/sink_routines.h"
#include "tools/atomic_output.h"
#include "tools/iwpconv/input_file.h"
#include "tools/iwpconv/outcome.h"
#include "tools/iwpconv/report.h"
#include "tools/output_cap.h"

namespace iwpconv {

namespace {

using iwphost::Error;
using iwphost::Result;

struct Totals {
    std::atomic<size_t> done{0}, converted{0}, damaged{0}, failed{0}, skipped{0}, withoutText{0}, doneBefore{0};
};

class Converter {
public:
    Converter(const Options& o, const iwphost::FilterApi& api) : o_(o), api_(api) {
        if (o.outDir) tree_.emplace(*o.outDir);
    }

    // Checks made before any conversion starts: targets that collide, and targets that
    // are inputs.
    void planTargets(const std::vector<Input>& inputs, unsigned workers) {
        targets_.resize(inputs.size());
        refusal_.resize(inputs.size());
        for (size_t k = 0; k < inputs.size(); ++k) {
            if (o_.outDir) {
                fs::path t = *o_.outDir / inputs[k].relative;
                t.replace_extension(std::string(iwphost::formatInfo(o_.format).extension));
                targets_[k] = t;
            } else if (o_.output && *o_.output != "-") {
                targets_[k] = *o_.output;
            }
        }
        // The canonical paths cost a few file-system calls each: for a batch of
        // thousands they are found on all the workers, the checks below stay in order.
        std::vector<fs::path> inputCanonical(inputs.size()), targetCanonical(inputs.size());
        std::atomic<size_t> next{0};
        auto resolve = [&] {
            for (size_t k; (k = next.fetch_add(1)) < inputs.size();) {
                inputCanonical[k] = canonicalOf(inputs[k].path);
                if (!targets_[k].empty()) targetCanonical[k] = canonicalOf(targets_[k]);
            }
        };
        std::vector<std::thread> pool;
        for (unsigned w = 1; w < workers; ++w) pool.emplace_back(resolve);
        resolve();
        for (std::thread& t : pool) t.join();

        const std::set<fs::path> inputPaths(inputCanonical.begin(), inputCanonical.end());
        std::map<fs::path, fs::path> firstFor;
        for (size_t k = 0; k < inputs.size(); ++k) {
            if (targets_[k].empty()) continue;  // standard output
            const fs::path& c = targetCanonical[k];
            if (inputPaths.count(c) != 0) {
                refusal_[k] = "the output " + quoted(targets_[k]) + " would overwrite an input";
            } else if (auto [it, fresh] = firstFor.emplace(c, inputs[k].path); !fresh) {
                refusal_[k] = "its output " + quoted(targets_[k]) + " is also that of " + quoted(it->second);
            }
        }
    }

    void keepBatch(BatchRecord* batch, const std::vector<Input>& inputs) {
        batch_ = batch;
        batch_->keepClear(inputs, targets_, refusal_);
    }
    const fs::path& targetOf(size_t index) const { return targets_[index]; }

    Outcome convert(const Input& input, size_t index, size_t slot) {
        if (batch_ != nullptr)
            return batch_->convert(input, targets_[index],
                                   [&](Result<std::unique_ptr<OpenInput>>& opened, bool replace, Detail& detail) {
                                       return convertFile(input, index, slot, replace, detail, opened);
                                   });
        Detail detail;
        auto opened = openInputFile(input.path, o_.recursive);
        return convertFile(input, index, slot, false, detail, opened);
    }

#ifdef IWP_WITH_LIBREVENGE
    void useOffice(const iwphost::OfficeSetup& setup, unsigned workers) {
        officeSetup_ = setup;
        office_.resize(workers);
    }
#endif
    // A worker's LibreOffice ends when the worker has no more to do, on every worker at once.
    void releaseSlot(size_t slot) {
#ifdef IWP_WITH_LIBREVENGE
        if (slot < office_.size()) office_[slot].reset();
#else
        (void)slot;
#endif
    }

    Totals totals;
    // Set when standard output cannot be written: the documents after it would be lost
    // as well, so the batch stops.
    std::atomic<bool> outputGone{false};
    const iwpconv::OutputTree* outputTree() const { return tree_ ? &*tree_ : nullptr; }

private:
    // replace: an existing output is replaced, as --force does; a resumed run replaces
    // the outputs of the inputs it converts again.
    // `opened` is the input as openInputFile opened it, or the reason it could not.
    Outcome convertFile(const Input& input, size_t index, size_t slot, bool replace, Detail& detail,
                        Result<std::unique_ptr<OpenInput>>& opened) {
        replace = replace || o_.force;
        auto fail = [&](const std::string& reason) {
            reporter.about(input.path, reason);
            detail.error = reason;
            return Outcome::failed;
        };
        if (!refusal_[index].empty()) return fail(refusal_[index]);
        if (!opened) return fail(opened.error().message);
        // Another name of the manifest than those checked before the run (a hard link
        // made since, say) is still the manifest.
        if (batch_ != nullptr && batch_->isManifest((*opened)->opened))
            return fail("is the manifest of this run, and cannot be an input");
        if (auto refusal = formatRefusal(**opened, o_.forceFormat)) return fail(*refusal);
        const iwphost::DocumentInfo described = iwphost::describeDocument((*opened)->readAt(), (*opened)->size);

        const fs::path& target = targets_[index];
        std::unique_ptr<iwpconv::AtomicOutput> file;
        if (!target.empty()) {
            auto place = iwpconv::OutputPlace::find(target, outputTree());
            if (!place) return fail(place.error().message);
            const bool exists = place->exists();
            if (exists && !replace) {
                // Kept, as asked: the summary counts it, and -v names it.
                if (o_.verbose) reporter.about(input.path, quoted(target) + " exists; skipped (--force replaces it)");
                detail.error = target.string() + " exists (--force replaces it)";
                return Outcome::skipped;
            }
            // Another name of the input itself, such as a hard link.
            std::error_code ec;
            if (exists && fs::equivalent(target, input.path, ec))
                return fail("the output " + quoted(target) + " would overwrite an input");
            auto created = iwpconv::AtomicOutput::create(std::move(*place), slot);
            if (!created) return fail(created.error().message);
            file = std::move(*created);
            detail.inPlace = file->inPlace();
            if (file->isTerminal() && iwphost::formatInfo(o_.format).binary)
                return fail("the output " + quoted(target) + " is a terminal, and the " +
                            std::string(iwphost::formatInfo(o_.format).name) + " format is binary");
        } else {
            file = iwpconv::AtomicOutput::standardOutput();
        }
        // A write that failed says why; on standard output it ends the batch.
        auto failWriting = [&](const std::string& message) {
            if (!file->isStandardOutput() || !file->writeFailed()) return fail(file->withReason(message));
            outputGone = true;
            return fail(file->withReason(message) + (targets_.size() > 1 ? "; the batch stops" : ""));
        };
        std::ostream& out = file->stream();

        auto hostIo = hostIoOf(**opened);
        if (!hostIo) return fail(hostIo.error().message);
        std::unique_ptr<iwphost::LoggedHostIo> io = std::move(*hostIo);
        // The host's bound on a document: far above what any document makes, it stops an
        // input whose output would have no end in sight.
        const std::string capReason = "the output would pass " + std::to_string(o_.maxOutputRatio) +
                                      " times the size of the input (--max-output-ratio raises the limit)";
        iwphost::DocumentWriter* sink = nullptr;
        iwpconv::OutputCap cap(out.rdbuf(), o_.maxOutputRatio * (*opened)->size + (uint64_t{1} << 20), [&] {
            if (sink != nullptr) sink->stop(capReason);
        });
        std::ostream capped(&cap);
        // What the process needs beside the generator, out of the memory odt and fodt may take.
        constexpr uint64_t reservedMb = 24;
        const iwphost::WriterSettings settings{.origin = originOf(input, **opened, described),
                                               .limits = {.generatorBytes = static_cast<size_t>(std::min<uint64_t>(
                                                              (o_.maxOdfMb - reservedMb) << 20, SIZE_MAX))},
                                               .font = o_.font};
        auto writer = writerFor(input, capped, slot, settings);
        if (!writer) return fail(writer.error().message);
        sink = writer->get();
        auto run = iwphost::runConversion(api_, io->hostIo(), **writer,
                                          {.registrations = iwphost::registrationsFor(o_.format)});
        if (!run && !cap.exceeded() && (*writer)->stopped())
            return fail(run.error().message + " (" + std::to_string(o_.maxOdfMb) +
                        " MB; --max-odf-mb raises the limit)");
        if (!run) return failWriting(run.error().message);
        // The filter reads a failed read as the end of the document: the output would be
        // cut short, so none is left.
        if (const int e = std::max(io->fileReadError(), (*opened)->readError); e != 0) {
            // A mapped file cut short by another process fails the copy out of the map.
            if (!(*opened)->unchangedSince(input.path)) {
                detail.changed = true;
                return fail("changed while it was read");
            }
            return fail(std::string("cannot read: ") + std::strerror(e));
        }
        auto finished = (*writer)->finish();
        capped.flush();
        if (cap.exceeded()) return fail(capReason);
        if (!finished) return failWriting(finished.error().message);
        if (!capped) return failWriting("cannot write the output");
        if (!(*writer)->faults().empty())
            return fail("the filter broke the host contract: " + (*writer)->faults().front());
        // Before the output is put in place: what a changing file gave is no conversion.
        // The digest recorded must be that of the bytes converted.
        const bool changed = !(*opened)->unchangedSince(input.path) || !digestStillHolds(**opened, input.path);
        if (changed) {
            detail.changed = true;
            return fail("changed while it was read");
        }
        if (auto committed = file->commit(replace); !committed) return failWriting(committed.error().message);

        detail.streams = described.streams.size();
        detail.characters = (*writer)->charactersDelivered();
        if ((*writer)->charactersDelivered() == 0) {
            reporter.about(input.path, "warning: the document holds no text");
            detail.warnings.push_back("the document holds no text");
            totals.withoutText += 1;
        }
        if (!(*opened)->truncated.empty()) {
            reporter.about(input.path, "truncated: " + (*opened)->truncated + "; converted as far as it goes");
            detail.warnings.push_back("truncated: " + (*opened)->truncated);
        }
        for (const std::string& problem : described.problems) {
            reporter.about(input.path, "damaged: " + problem + "; converted as far as it goes");
            detail.warnings.push_back("damaged: " + problem);
        }
        return described.problems.empty() && (*opened)->truncated.empty() ? Outcome::converted : Outcome::damaged;
    }

    // What the output says of its source: the name only, so that the same document
    // gives the same output wherever it lies; a date only when SOURCE_DATE_EPOCH sets one.
    static iwphost::DocumentOrigin originOf(const Input& input, const OpenInput& opened,
                                            const iwphost::DocumentInfo& described) {
        return iwphost::conversionOrigin(input.path.filename().string(), opened.truncated, described.problems);
    }

    Result<std::unique_ptr<iwphost::DocumentWriter>> writerFor(const Input& input, std::ostream& out, size_t slot,
                                                               const iwphost::WriterSettings& settings) {
#ifdef IWP_WITH_LIBREVENGE
        if (iwphost::isOfficeFormat(o_.format)) {
            if (slot >= office_.size()) return Error{"LibreOffice was not set up"};
            if (!office_[slot]) office_[slot] = std::make_unique<iwphost::OfficeBridge>(*officeSetup_);
            return iwphost::makeOfficeWriter(
                o_.format == iwphost::Format::pdf ? iwphost::OfficeFormat::pdf : iwphost::OfficeFormat::docx, out,
                *o_.charset, settings, *office_[slot],
                {.title = input.path.stem().string(), .source = input.path.filename().string()});
        }
#else
        (void)input;
        (void)slot;
#endif
        return iwphost::makeWriter(o_.format, out, *o_.charset, settings);
    }

    static fs::path canonicalOf(const fs::path& p) {
        std::error_code ec;
        fs::path c = fs::weakly_canonical(p, ec);
        return ec ? fs::absolute(p).lexically_normal() : c;
    }

    const Options& o_;
    const iwphost::FilterApi& api_;
    std::optional<iwpconv::OutputTree> tree_;
#ifdef IWP_WITH_LIBREVENGE
    std::optional<iwphost::OfficeSetup> officeSetup_;
    std::vector<std::unique_ptr<iwphost::OfficeBridge>> office_;  // one per worker, started on first use
#endif
    std::vector<fs::path> targets_;
    std::vector<std::string> refusal_;
    BatchRecord* batch_ = nullptr;
};

std::string progressBar(size_t done, size_t total, double seconds) {
    constexpr size_t width = 30;
    const size_t filled = total == 0 ? width : done * width / total;
    // Appended piece by piece: g++ 12 at -O3 reads a chain of operator+ here as an
    // overlapping copy (-Wrestrict).
    std::string bar = "[";
    bar.append(filled, '#');
    bar.append(width - filled, '.');
    bar += "] ";
    char text[96];
    std::snprintf(text, sizeof text, "%zu/%zu %s, %.1f files/s", done, total, total == 1 ? "file" : "files",
                  seconds > 0 ? static_cast<double>(done) / seconds : 0.0);
    return bar + text;
}

// The line an interrupted run leaves on standard error, saying what it did not convert.
// The thread that takes SIGINT, SIGTERM and SIGHUP writes it, just before it removes the
// temporary files and ends the process; it reads the counts as the workers leave them.
struct InterruptNote {
    std::atomic<const Totals*> totals{nullptr};
    std::atomic<size_t> inputs{0};
    std::atomic<bool> clearLine{false};  // a progress bar may stand on the line
    std::atomic<bool> toStdout{false};
    bool manifest = false;
};
InterruptNote interruptNote;

void appendText(char* line, size_t& at, size_t size, std::string_view text) {
    for (char c : text)
        if (at + 1 < size) line[at++] = c;
}

void appendNumber(char* line, size_t& at, size_t size, size_t n) {
    char digits[24];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (count > 0 && at + 1 < size) line[at++] = digits[--count];
}

void noteInterruption(int) {
    if (const Totals* t = interruptNote.totals.load()) {
        const size_t inputs = interruptNote.inputs.load(), done = std::min(t->done.load(), inputs);
        char line[256];
        size_t at = 0;
        if (interruptNote.clearLine.load()) appendText(line, at, sizeof line, "\r\033[K");
        appendText(line, at, sizeof line, "iwpconv: interrupted after ");
        appendNumber(line, at, sizeof line, done);
        appendText(line, at, sizeof line, " of ");
        appendNumber(line, at, sizeof line, inputs);
        appendText(line, at, sizeof line, inputs == 1 ? " file: " : " files: ");
        appendNumber(line, at, sizeof line, inputs - done);
        appendText(line, at, sizeof line,
                   interruptNote.toStdout.load() ? " not converted; standard output ends inside a document"
                                                 : " not converted, and no output left half-written");
        if (interruptNote.manifest) appendText(line, at, sizeof line, "; --resume converts the rest");
        appendText(line, at, sizeof line, "\n");
        [[maybe_unused]] ssize_t wrote = ::write(STDERR_FILENO, line, at);
    }
}

}  // namespace

void noteInterruptions(bool manifest) {
    interruptNote.manifest = manifest;
    iwpconv::noteSignalsWith(&noteInterruption);
}

int runConversions(const Options& o, const iwphost::FilterApi& api, const Gathered& gathered,
                   const BatchContext& context) {
    if (o.output && gathered.inputs.size() != 1) throw UsageError{"-o takes exactly one input"};
    const bool toStdout = !o.outDir && (!o.output || *o.output == "-");
    if (toStdout && iwphost::formatInfo(o.format).binary && ::isatty(STDOUT_FILENO))
        throw UsageError{"the " + std::string(iwphost::formatInfo(o.format).name) +
                         " format is binary: give -o or -d, or redirect standard output"};

    Converter converter(o, api);
    const std::vector<Input>& inputs = gathered.inputs;
    converter.planTargets(inputs, toStdout ? 1u : std::min<unsigned>(o.jobs, std::max<size_t>(inputs.size(), 1)));
    // The inputs of this run: all of them, or the shard's. Targets are planned over the
    // whole list, just above, so that every shard refuses the same colliding outputs.
    std::vector<size_t> todo;
    if (context.batch != nullptr) {
        converter.keepBatch(context.batch, inputs);
        for (size_t k = 0; k < inputs.size(); ++k)
            if (context.batch->inShard(inputs[k])) todo.push_back(k);
        if (context.batch->resuming()) {
            std::vector<fs::path> targets;
            for (size_t k : todo) targets.push_back(converter.targetOf(k));
            iwpconv::removeLeftoverTemporaries(targets, converter.outputTree());
        }
    } else {
        for (size_t k = 0; k < inputs.size(); ++k) todo.push_back(k);
    }
    // A package or a page holds one document: two of them back to back in one stream
    // would read as the last one alone, or as no document at all.
    if (toStdout && todo.size() > 1 && !iwphost::formatConcatenates(o.format))
        throw UsageError{"the " + std::string(iwphost::formatInfo(o.format).name) +
                         " format holds one document: give -d DIR for several inputs, or convert them one at a time"};
    if (context.batch != nullptr)
        for (const Unreadable& u : gathered.unreadable)
            if (context.batch->inShard({u.path, u.relative}) && !context.batch->recordUnreadable(u)) return 1;
    // Outputs to standard output keep the order of the inputs.
    const unsigned workers = toStdout ? 1u : std::min<unsigned>(o.jobs, std::max<size_t>(todo.size(), 1));
#ifdef IWP_WITH_LIBREVENGE
    if (context.office) converter.useOffice(*context.office, workers);
#endif
    const auto started = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };

    std::atomic<size_t> next{0};
    Totals& t = converter.totals;
    auto work = [&](size_t slot) {
        for (size_t n; (n = next.fetch_add(1)) < todo.size();) {
            if (converter.outputGone.load() || (context.batch != nullptr && context.batch->failed())) {
                t.failed += 1;
                t.done += 1;
                continue;
            }
            const size_t k = todo[n];
            switch (converter.convert(inputs[k], k, slot)) {
                case Outcome::converted: t.converted += 1; break;
                case Outcome::damaged: t.damaged += 1; break;
                case Outcome::failed: t.failed += 1; break;
                case Outcome::skipped: t.skipped += 1; break;
                case Outcome::doneBefore: t.doneBefore += 1; break;
            }
            t.done += 1;
        }
        converter.releaseSlot(slot);
    };
    const bool showProgress = o.outDir && !o.quiet && ::isatty(STDERR_FILENO);
    interruptNote.inputs = todo.size();
    interruptNote.clearLine = showProgress;
    interruptNote.toStdout = toStdout;
    interruptNote.totals = &t;
    std::vector<std::thread> pool;
    if (workers == 1 && !showProgress) {
        work(0);  // this thread has nothing else to do meanwhile
    } else {
        for (unsigned w = 0; w < workers; ++w) pool.emplace_back(work, w);
    }
    if (showProgress) {
        while (t.done.load() < todo.size()) {
            reporter.progress(progressBar(t.done.load(), todo.size(), elapsed()));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    for (std::thread& w : pool) w.join();
    if (showProgress) {
        reporter.progress(progressBar(t.done.load(), todo.size(), elapsed()));
        reporter.endProgress();
    }
    std::cout.flush();

    interruptNote.totals = nullptr;

    const size_t failed = t.failed + (gathered.failed ? 1 : 0);
    // Outputs kept as they were: not a failure, and one line for them all (each with -v).
    if (t.skipped > 0) {
        std::string line = t.skipped == 1
                               ? "1 skipped: its output exists; --force replaces it"
                               : std::to_string(t.skipped) + " skipped: their outputs exist; --force replaces them";
        if (manifestsBuiltIn) line += t.skipped == 1 ? ", --resume checks it" : ", --resume checks them";
        reporter.line(line);
    }
    // A single document to standard output is its own summary.
    const bool single = toStdout && todo.size() == 1 && gathered.unreadable.empty();
    if (!o.quiet && !single) {
        std::string summary = counted(todo.size(), "file", "files") + ": ";
        if (t.doneBefore > 0) summary += std::to_string(t.doneBefore) + " done before, ";
        summary += std::to_string(t.converted + t.damaged) + " converted";
        if (t.damaged > 0) summary += ", " + std::to_string(t.damaged) + " of them damaged";
        if (t.withoutText > 0) summary += ", " + std::to_string(t.withoutText) + " without text";
        if (t.skipped > 0) summary += ", " + std::to_string(t.skipped) + " skipped";
        summary += ", " + std::to_string(t.failed) + " failed";
        if (!gathered.unreadable.empty())
            summary += ", " + counted(gathered.unreadable.size(), "folder or file", "folders or files") +
                       " that cannot be read";
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, ", in %.2f s", elapsed());
        reporter.line(summary + seconds);
    }
    return failed > 0 || t.damaged > 0 ? 1 : 0;
}

}  // namespace iwpconv

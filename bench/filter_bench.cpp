// Throughput of the filter on large generated documents, against the limit: the same
// host calls replayed from memory. For every shape and read buffer there are two
// benchmarks, filter/SHAPE/BUFFER and limit/SHAPE/BUFFER, and after the run a summary
// gives, per pair, the median throughput of each and the filter's time as a multiple of
// the limit's.
//
//   iwp_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_documents.h"
#include "bench/call_replay.h"
#include "bench/counting_host.h"
#include "host/buffer_option.h"

namespace iwpbench {

namespace {

// Each shape and buffer size gives one Workload shared by a filter benchmark and a limit
// benchmark. Whichever runs first builds the document and records its conversion; both then check
// their own tally against that recording, so a mismatch drops the run instead of giving a wrong
// figure. SummaryReporter sits between the library and the display reporter, gathers times under
// the benchmark name, and joins the two halves of a pair once all runs are done.
constexpr size_t documentBytes = 2u << 20;
constexpr uint32_t bufferSizesKb[] = {2, 64};

// A document with the calls the filter makes on it, built on first use.
struct Workload {
    Shape shape;
    uint32_t bufferKb;
    std::vector<uint8_t> document;
    Recording recording;
    bool ready = false;
    bool recorded = false;

    // The library enters a benchmark function many times, so the flag keeps generation and
    // recording to one pass. A failed recording also sets ready: it is not retried, and both
    // benchmarks of the pair report the error.
    void prepare() {
        if (ready) return;
        document = makeDocument(shape, documentBytes);
        recorded = recordConversion(document, bufferKb, recording);
        ready = true;
    }
};

// Registration puts "filter/" or "limit/" before this name, and the summary pairs results by what
// follows the prefix, so both must use the same string.
std::string pairName(const Workload& w) {
    return std::string(shapeName(w.shape)) + "/" + std::to_string(w.bufferKb) + "KB";
}

// Call after the timing loop, when the iteration count is final. The byte total covers all
// iterations, while the counters describe one document; the reporter ignores runs without
// doc_bytes.
void setCounters(benchmark::State& state, const Workload& w) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(w.document.size()));
    state.counters["doc_bytes"] = static_cast<double>(w.document.size());
    state.counters["calls_per_byte"] = static_cast<double>(w.recording.log.outputCalls()) /
                                       static_cast<double>(w.document.size());
    state.counters["io_calls"] = static_cast<double>(w.recording.log.ioCalls());
}

// Runs before the timing loop, so building the document is not in the measured time.
bool checkPrepared(benchmark::State& state, Workload& w) {
    w.prepare();
    if (!w.recorded) {
        state.SkipWithError("the recording conversion did not complete");
        return false;
    }
    return true;
}

void filterBenchmark(benchmark::State& state, Workload* w) {
    if (!checkPrepared(state, *w)) return;
    // Set on each entry, because workloads of both buffer sizes run in the same process.
    iwphost::setReadBufferKb(w->bufferKb);
    Tally tally;
    bool ok = true;
    for (auto _ : state) {
        tally = {};
        MemoryIo io = countingIo(w->document);
        // The conversion stands left of && so that it still runs after an earlier failure; the
        // other order would leave later iterations timing nothing.
        ok = convertDocument(&io.io, countingRoutines(), &tally) && ok;
        benchmark::DoNotOptimize(tally);
    }
    // The tally is reset in each iteration, so this compares the last one; ok covers the ending of
    // them all.
    if (!ok || tally != w->recording.tally) {
        state.SkipWithError("the counting host saw other calls than the recording");
        return;
    }
    setCounters(state, *w);
}

void limitBenchmark(benchmark::State& state, Workload* w) {
    if (!checkPrepared(state, *w)) return;
    // Allocated once, outside the timed loop, at the filter's buffer size: 64 KB gives 65536
    // bytes.
    std::vector<uint8_t> buffer(size_t{w->bufferKb} * 1024);
    Tally tally;
    for (auto _ : state) {
        tally = {};
        MemoryIo io = countingIo(w->document);
        replay(w->recording.log, &tally, &io, buffer);
        benchmark::DoNotOptimize(tally);
        benchmark::ClobberMemory();
    }
    Tally expected = w->recording.tally;
    // Takes documentEnded out of the comparison with the recording; the next condition requires it
    // of the replay itself.
    expected.documentEnded = tally.documentEnded;
    if (tally != expected || !tally.documentEnded) {
        state.SkipWithError("the replay made other calls than the recording");
        return;
    }
    setCounters(state, *w);
}

// Forwards everything to the display reporter and keeps the time of every iteration run,
// for the summary.
class SummaryReporter : public benchmark::BenchmarkReporter {
public:
    explicit SummaryReporter(benchmark::BenchmarkReporter* display) : display_(display) {}

    bool ReportContext(const Context& context) override { return display_->ReportContext(context); }

    void ReportRuns(const std::vector<Run>& runs) override {
        display_->ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            auto bytes = r.counters.find("doc_bytes");
            if (bytes == r.counters.end()) continue;
            bool single = r.run_type == Run::RT_Iteration;
            if (!single && r.aggregate_name != "median") continue;
            // The function name leaves out suffixes such as the one for real time, so single runs
            // and their median meet in one sample.
            Sample& s = samples_[r.run_name.function_name];
            s.docBytes = bytes->second.value;
            // The adjusted time is per iteration in the run's own unit: 12.5 ms divided by 1e3 is
            // 0.0125 s.
            double seconds = r.GetAdjustedRealTime() / timeUnitPerSecond(r.time_unit);
            if (single) {
                s.seconds.push_back(seconds);
            } else {
                s.medianSeconds = seconds;
                s.repetitions = static_cast<size_t>(r.repetitions);
            }
        }
    }

    void Finalize() override {
        display_->Finalize();
        printSummary();
    }

private:
    // The times of the single runs, or only the median of the library's aggregates when
    // it reports no single runs.
    struct Sample {
        double docBytes = 0;
        std::vector<double> seconds;
        double medianSeconds = 0;
        size_t repetitions = 0;

        // A medianSeconds of 0 means that no aggregate was reported.
        bool empty() const { return seconds.empty() && medianSeconds == 0; }
        double medianTime() const { return medianSeconds != 0 ? medianSeconds : median(seconds); }
        size_t runs() const { return repetitions != 0 ? repetitions : seconds.size(); }
    };

    static double timeUnitPerSecond(benchmark::TimeUnit u) {
        switch (u) {
            case benchmark::kNanosecond: return 1e9;
            case benchmark::kMicrosecond: return 1e6;
            case benchmark::kMillisecond: return 1e3;
            case benchmark::kSecond: return 1;
        }
        return 1;
    }

    // Needs at least one value, which the empty() check in printSummary ensures. It sorts its own
    // copy: 3, 1, 2 gives 2, and 1, 2, 3, 10 gives 2.5.
    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        size_t n = v.size();
        return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

    void printSummary() const {
        bool header = false;
        for (const auto& [name, filter] : samples_) {
            if (name.rfind("filter/", 0) != 0) continue;
            // Drops the 7 characters of "filter/".
            std::string pair = name.substr(7);
            auto limit = samples_.find("limit/" + pair);
            // A pair with one half filtered out or skipped gets no row, and without any complete
            // pair no header is printed.
            if (limit == samples_.end() || filter.empty() || limit->second.empty()) continue;
            if (!header) {
                std::printf("\n%-26s %12s %12s %8s %5s\n", "shape/buffer", "filter MB/s", "limit MB/s", "ratio",
                            "runs");
                header = true;
            }
            double f = filter.medianTime(), l = limit->second.medianTime();
            // With 2,000,000 bytes, f = 0.010 and l = 0.004, the row shows 200.0, 500.0 and 2.50x.
            // The run count is the smaller of the two sides.
            std::printf("%-26s %12.1f %12.1f %7.2fx %5zu\n", pair.c_str(), filter.docBytes / f / 1e6,
                        filter.docBytes / l / 1e6, f / l, std::min(filter.runs(), limit->second.runs()));
        }
        if (header) std::printf("ratio: median time of the filter over median time of the replay of its host calls\n");
        std::fflush(stdout);
    }

    // Not owned; it must outlive this reporter.
    benchmark::BenchmarkReporter* display_;
    std::map<std::string, Sample> samples_;
};

// Registered benchmarks hold raw Workload pointers. Separate allocations keep these valid as the
// vector grows, and the static keeps them alive through the run.
std::vector<std::unique_ptr<Workload>>& workloads() {
    static std::vector<std::unique_ptr<Workload>> all;
    return all;
}

void registerBenchmarks() {
    for (Shape shape : allShapes) {
        for (uint32_t kb : bufferSizesKb) {
            workloads().push_back(std::make_unique<Workload>(Workload{shape, kb, {}, {}}));
            Workload* w = workloads().back().get();
            benchmark::RegisterBenchmark(("filter/" + pairName(*w)).c_str(), filterBenchmark, w)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("limit/" + pairName(*w)).c_str(), limitBenchmark, w)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
}

}  // namespace

}  // namespace iwpbench

int main(int argc, char** argv) {
    // Must come first: it takes the library's flags out of argv, so that what remains is
    // unrecognized, and the display reporter created below depends on them.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    iwpbench::registerBenchmarks();
    std::unique_ptr<benchmark::BenchmarkReporter> display(benchmark::CreateDefaultDisplayReporter());
    iwpbench::SummaryReporter summary(display.get());
    benchmark::RunSpecifiedBenchmarks(&summary);
    benchmark::Shutdown();
    return 0;
}

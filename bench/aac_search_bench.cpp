// One AAC lattice search (8 selected frames, 1024 candidate offsets) of one signal, on one
// thread and on all logical processors. Reports wall time and the process's CPU time per search.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "transcode/aac_scan.h"
#include "transcode/band_tables.h"
#include "transcode/frames.h"
#include "transcode/scan_pool.h"

namespace {

using namespace quorvik;

// Holds the inputs that every search iteration shares: two seconds of Gaussian noise (88200
// samples at the 44100 rate the config is built for) and the frames picked from it, all made
// before any timing starts.
struct SearchInput {
    std::vector<double> signal;
    std::vector<uint64_t> frames;
    GridScanConfig config = aac_grid_config(44100);
    LatticeSearchParams params = LatticeSearchParams::aac();

    SearchInput() {
        // A fixed seed gives the same signal and the same selected frames on every run, so timings
        // can be compared between runs.
        std::mt19937_64 rng(42);
        std::normal_distribution<double> gauss(0.0, 0.1);
        signal.resize(44100 * 2);
        for (double& x : signal) x = gauss(rng);
        // The frames are picked once here, using the count in params.frames, so the timed loop
        // measures only the search itself.
        frames = *select_frames(signal, 1024, 2, params.frames);
    }
};

// This is a function-local static, so the first caller builds it and both benchmarks then share
// it. run_search calls this before its loop, so the build cost is never timed.
const SearchInput& input() {
    static const SearchInput in;
    return in;
}

void run_search(benchmark::State& state, uint64_t processors) {
    const SearchInput& in = input();
    // The plans are built outside the timed loop. The worker lambda captures them by reference, so
    // the lambda must not outlive this scope.
    const ScanMdctPlans plans = aac_mdct_plans();
    const auto worker = [&plans](const ScanJob& job) { return aac::scan_offset_range(job, plans); };
    for (auto _ : state) {
        const CodecLatticeResult result = run_scan_pool(in.signal, in.frames, in.config, in.params,
                                                        aac_offset_cap, worker, processors);
        benchmark::DoNotOptimize(result);
    }
    // Records the smaller of the requested processors and aac_offset_cap. For example, with 8
    // processors and a larger cap the counter shows 8.
    state.counters["threads"] = static_cast<double>(std::min(processors, aac_offset_cap));
}

void BM_AacSearchOneThread(benchmark::State& state) { run_search(state, 1); }
void BM_AacSearchAllThreads(benchmark::State& state) { run_search(state, processor_count()); }

// UseRealTime reports wall time, while MeasureProcessCPUTime adds up CPU time over all threads.
// Comparing the two shows how well the pool scales.
BENCHMARK(BM_AacSearchOneThread)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_AacSearchAllThreads)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

// Cost of one MP3 lattice search (8 granules, 576 candidate offsets) on one signal, on one
// thread and on the scan pool with every processor, and the heap allocations it makes.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>
#include <random>
#include <vector>

#include "transcode/band_tables.h"
#include "transcode/frames.h"
#include "transcode/lattice_records.h"
#include "transcode/mp3.h"
#include "transcode/mp3_workspace.h"
#include "transcode/pqmf.h"

// The counting operator new hands out malloc'ed memory, which the matching operator delete
// frees; GCC cannot see that pairing across the replacement.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<std::uint64_t> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace quorvik;

// Ten seconds of tones with vibrato and a little noise at 44.1 kHz.
std::vector<double> test_signal() {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> noise(-0.02, 0.02);
    std::vector<double> x(441000);
    double p1 = 0.0, p2 = 0.0, p3 = 0.0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        const double t = static_cast<double>(n) / 44100.0;
        p1 += 2.0 * std::numbers::pi * 220.0 *
              (1.0 + 0.006 * std::sin(2.0 * std::numbers::pi * 5.0 * t)) / 44100.0;
        p2 += 2.0 * std::numbers::pi * 587.0 *
              (1.0 + 0.004 * std::sin(2.0 * std::numbers::pi * 4.3 * t)) / 44100.0;
        p3 += 2.0 * std::numbers::pi * 2637.0 / 44100.0;
        x[n] = 0.3 * std::sin(p1) + 0.1 * std::sin(p2) + 0.02 * std::sin(p3) + noise(random);
    }
    return x;
}

struct Search {
    std::vector<double> samples = test_signal();
    LatticeSearchParams params = LatticeSearchParams::mp3();
    GridScanConfig config = mp3_grid_config(44100, params);
    std::vector<std::uint64_t> frames = *select_frames(samples, 576, 3, params.frames);
};

const Search& search() {
    static const Search s;
    return s;
}

void BM_Mp3SearchOneThread(benchmark::State& state) {
    const Search& s = search();
    const ScanMdctPlans plans = mp3_mdct_plans();
    std::uint64_t allocated = 0;
    for (auto _ : state) {
        const std::uint64_t before = allocations.load();
        const WorkerResult result =
            mp3::scan_offset_range(ScanJob{s.frames, s.samples, s.config, 0, 576}, plans);
        allocated = allocations.load() - before;
        benchmark::DoNotOptimize(result);
    }
    state.counters["allocations"] = static_cast<double>(allocated);
}
BENCHMARK(BM_Mp3SearchOneThread)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_Mp3SearchAllThreads(benchmark::State& state) {
    const Search& s = search();
    std::uint64_t allocated = 0;
    for (auto _ : state) {
        const std::uint64_t before = allocations.load();
        const CodecLatticeResult result =
            mp3::run_scan_threads(s.samples, s.frames, s.config, s.params);
        allocated = allocations.load() - before;
        benchmark::DoNotOptimize(result);
    }
    state.counters["allocations"] = static_cast<double>(allocated);
}
BENCHMARK(BM_Mp3SearchAllThreads)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// One granule analysis: 18 slots of windowing, partial sums and the 32 x 64 matrixing.
void BM_PolyphaseGranule(benchmark::State& state) {
    const Search& s = search();
    PolyphaseAnalysis analysis;
    std::vector<double> out(576);
    const std::span<const double> x(s.samples);
    std::size_t pos = 0;
    for (auto _ : state) {
        analysis.analyze_granule(x.subspan(pos, 576), x.subspan(pos + 576, 576), out);
        benchmark::DoNotOptimize(out.data());
        pos = (pos + 37) % 100000;
    }
}
BENCHMARK(BM_PolyphaseGranule);

}  // namespace

BENCHMARK_MAIN();

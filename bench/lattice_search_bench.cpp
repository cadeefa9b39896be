// Wall time of the codec-lattice search of 60 s of 44.1 kHz stereo on one processor and on all
// of them, to see how it falls with cores, and of its serial part alone.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "transcode/aac_scan.h"
#include "transcode/lattice_stream.h"
#include "transcode/mp3.h"
#include "transcode/mp3_workspace.h"
#include "transcode/scan_pool.h"

namespace {

using namespace quorvik;

constexpr uint32_t rate = 44100;

// Two tones with tremolo over noise, different in each channel.
const std::vector<float>& decoded() {
    static const std::vector<float> samples = [] {
        std::mt19937_64 rng(7);
        std::normal_distribution<double> noise(0.0, 0.05);
        std::vector<float> out;
        const size_t frames = size_t{rate} * 60;
        out.reserve(2 * frames);
        for (size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / rate;
            const double swell = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3 * t);
            const double a = std::sin(2 * std::numbers::pi * 330 * t);
            const double b = std::sin(2 * std::numbers::pi * 1870 * t);
            out.push_back(static_cast<float>(swell * (0.3 * a + 0.1 * b) + noise(rng)));
            out.push_back(static_cast<float>(swell * (0.1 * a + 0.3 * b) + noise(rng)));
        }
        return out;
    }();
    return samples;
}

// Streams the samples past the frame choice and finishes with `scanners`.
LatticeOutcome search(const std::vector<float>& samples, const LatticeScanners& scanners) {
    LatticeSampleStream stream;
    stream.begin(2, rate);
    // Blocks of 4096 frames, as the FLAC route hands them over.
    for (size_t at = 0; at < samples.size(); at += 8192) {
        stream.push(std::span<const float>(samples).subspan(
            at, std::min<size_t>(8192, samples.size() - at)));
    }
    return stream.finish(scanners);
}

void BM_LatticeSearch(benchmark::State& state) {
    const uint64_t processors =
        state.range(0) == 0 ? processor_count() : static_cast<uint64_t>(state.range(0));
    const LatticeScanners scanners{
        .aac =
            [processors](std::span<const double> samples, std::span<const uint64_t> frames,
                         const GridScanConfig& config, const LatticeSearchParams& params) {
                // As aac::run_scan_threads does, on a given number of processors.
                const ScanMdctPlans plans = aac_mdct_plans();
                return run_scan_pool(
                    samples, frames, config, params, aac_offset_cap,
                    [&plans](const ScanJob& job) { return aac::scan_offset_range(job, plans); },
                    processors);
            },
        .mp3 =
            [processors](std::span<const double> samples, std::span<const uint64_t> frames,
                         const GridScanConfig& config, const LatticeSearchParams& params) {
                const ScanMdctPlans plans = mp3_mdct_plans();
                return run_scan_pool(
                    samples, frames, config, params, mp3_offset_cap,
                    [&plans](const ScanJob& job) { return mp3::scan_offset_range(job, plans); },
                    processors);
            },
    };
    const std::vector<float>& samples = decoded();
    for (auto _ : state) benchmark::DoNotOptimize(search(samples, scanners));
    state.counters["processors"] = static_cast<double>(processors);
}

// The serial part alone: the streamed frame choice and region copies, no scan.
void BM_LatticeFrameChoiceOnly(benchmark::State& state) {
    const std::vector<float>& samples = decoded();
    for (auto _ : state) benchmark::DoNotOptimize(search(samples, LatticeScanners{}));
}

BENCHMARK(BM_LatticeFrameChoiceOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// 0: every logical processor.
BENCHMARK(BM_LatticeSearch)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

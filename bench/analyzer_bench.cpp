// The whole Analyzer on a 4-minute 44.1 kHz stereo 16-bit signal with every analysis
// requested, and the same pass with one analysis at a time on a shorter signal, to show what
// each member costs. The counter "x_realtime" is audio seconds per second of CPU time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "analysis/analyzer.h"

namespace quorvik {
namespace {

constexpr uint32_t rate = 44100;
constexpr double pi = 3.141592653589793;

struct Signal {
    std::vector<float> samples;  // interleaved stereo
    std::vector<int32_t> ints;   // the same as 16-bit integers
    size_t frames = 0;
};

// Music-like material: a few tones with slow swells, coloured noise and a hi-hat-like band,
// different in the two channels, quantised to 16 bits.
Signal make_signal(double seconds) {
    Signal s;
    s.frames = static_cast<size_t>(seconds * rate);
    s.samples.resize(2 * s.frames);
    s.ints.resize(2 * s.frames);
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 1.0);
    double brown_l = 0.0, brown_r = 0.0, hiss_prev = 0.0;
    for (size_t n = 0; n < s.frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        const double swell = 0.6 + 0.4 * std::sin(2 * pi * 0.1 * t);
        const double tones = 0.2 * std::sin(2 * pi * 110.0 * t) +
                             0.1 * std::sin(2 * pi * 440.0 * t) +
                             0.05 * std::sin(2 * pi * 1760.0 * t + 0.3);
        brown_l = 0.98 * brown_l + 0.02 * noise(random);
        brown_r = 0.98 * brown_r + 0.02 * noise(random);
        const double hiss = noise(random);
        const double hat = 0.02 * (hiss - hiss_prev) * (std::fmod(t, 0.5) < 0.05 ? 1.0 : 0.1);
        hiss_prev = hiss;
        const double left = swell * (tones + brown_l) + hat;
        const double right = swell * (0.9 * tones + brown_r) - 0.7 * hat;
        for (int c = 0; c < 2; ++c) {
            const double v = std::clamp(c == 0 ? left : right, -1.0, 32767.0 / 32768.0);
            const auto q = static_cast<int32_t>(std::lround(v * 32768.0));
            s.ints[2 * n + std::size_t(c)] = q;
            s.samples[2 * n + std::size_t(c)] = static_cast<float>(q) / 32768.0f;
        }
    }
    return s;
}

void run(benchmark::State& state, const Signal& s, AnalysisMask mask) {
    for (auto _ : state) {
        Analyzer analyzer(2, rate, mask);
        for (size_t n = 0; n < s.frames; ++n) {
            analyzer.push_frame(std::span<const float>(&s.samples[2 * n], 2),
                                std::span<const int32_t>(&s.ints[2 * n], 2));
        }
        Measurements m = std::move(analyzer).finish(rate, 16);
        benchmark::DoNotOptimize(m);
    }
    const double audio = static_cast<double>(s.frames) / rate;
    state.counters["x_realtime"] = benchmark::Counter(
        audio * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(static_cast<int64_t>(uint64_t(state.iterations()) * s.frames));
}

void BM_AnalyzerAll4Minutes(benchmark::State& state) {
    static const Signal s = make_signal(240.0);
    run(state, s, mask::all);
}
BENCHMARK(BM_AnalyzerAll4Minutes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same signal fed as the decode routes feed it, in blocks of 16384 frames, here with every
// unit run over each block in turn on the one thread.
void BM_AnalyzerAll4MinutesBlocks(benchmark::State& state) {
    static const Signal s = make_signal(240.0);
    constexpr size_t block = 16384;
    for (auto _ : state) {
        Analyzer analyzer(2, rate, mask::all);
        for (size_t n = 0; n < s.frames; n += block) {
            const size_t frames = std::min(block, s.frames - n);
            analyzer.push_block(FrameBlock{std::span<const float>(&s.samples[2 * n], 2 * frames),
                                           std::span<const int32_t>(&s.ints[2 * n], 2 * frames),
                                           frames});
        }
        Measurements m = std::move(analyzer).finish(rate, 16);
        benchmark::DoNotOptimize(m);
    }
    const double audio = static_cast<double>(s.frames) / rate;
    state.counters["x_realtime"] = benchmark::Counter(
        audio * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(static_cast<int64_t>(uint64_t(state.iterations()) * s.frames));
}
BENCHMARK(BM_AnalyzerAll4MinutesBlocks)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// One analysis at a time (plus the DC offset meter, which is always built). The direct MDCT
// stops after 240 frames (about 22 s), so this signal is long enough to include all of them.
void BM_AnalyzerByMask(benchmark::State& state) {
    static const Signal s = make_signal(60.0);
    run(state, s, static_cast<AnalysisMask>(state.range(0)));
}
BENCHMARK(BM_AnalyzerByMask)
    ->Unit(benchmark::kMillisecond)
    ->ArgName("mask")
    ->Arg(0)                   // DC offset only
    ->Arg(mask::authenticity)  // spectrum, direct MDCT, bit depth, sample peak
    ->Arg(mask::bit_depth)
    ->Arg(mask::spectrum)
    ->Arg(mask::stereo)
    ->Arg(mask::phase)
    ->Arg(mask::hf_stereo)
    ->Arg(mask::clipping)  // clip runs and the true-peak meter
    ->Arg(mask::loudness)
    ->Arg(mask::dynamics)
    ->Arg(mask::clicks | mask::dropouts)
    ->Arg(mask::all)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace
}  // namespace quorvik

BENCHMARK_MAIN();

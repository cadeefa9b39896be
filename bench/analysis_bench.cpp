// Per-frame cost of each Analyzer member on 44.1 kHz stereo, the direct MDCT per analysed
// frame, and the one-time construction of its tables.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "analysis/analyzer.h"

namespace quorvik {
namespace {

constexpr uint32_t rate = 44100;
constexpr size_t channels = 2;
// The frame count must be a power of two, because the frame index wraps with a mask of frames - 1.
constexpr size_t frames = 1 << 16;

// One shared block of test frames: two slightly different tones with a little noise.
struct Signal {
    std::vector<float> samples;
    std::vector<int32_t> ints;

    // Samples are interleaved, two per frame. The ints hold the same values scaled by 32767 and
    // rounded by lrint, so 0.5f becomes 16383.5, which rounds to the even 16384.
    Signal() : samples(frames * channels), ints(frames * channels) {
        // The fixed seed keeps the noise, and so every benchmark's input, the same from run to
        // run.
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> noise(-1e-3f, 1e-3f);
        for (size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / rate;
            // The left channel is a 440 Hz tone at 0.5 and the right a 1000 Hz tone at 0.4. Each
            // gets up to ±0.001 of noise.
            samples[2 * i] =
                static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t)) + noise(rng);
            samples[2 * i + 1] =
                static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 1000 * t)) + noise(rng);
        }
        for (size_t i = 0; i < samples.size(); ++i) {
            ints[i] = static_cast<int32_t>(std::lrint(samples[i] * 32767.0f));
        }
    }

    // These spans point straight into the shared vectors, so i must be below frames.
    std::span<const float> frame(size_t i) const { return {&samples[channels * i], channels}; }
    std::span<const int32_t> int_frame(size_t i) const { return {&ints[channels * i], channels}; }
    // The indices 2*i and 2*i+1 are written out here, so this assumes channels is 2.
    float mono(size_t i) const { return (samples[2 * i] + samples[2 * i + 1]) / 2.0f; }
};

// The signal is built on first use and then shared by every benchmark in this binary.
const Signal& signal() {
    static const Signal s;
    return s;
}

// Runs `per_frame` over the signal, frame index wrapping, and reports frames per second.
template <typename F>
void run_frames(benchmark::State& state, F&& per_frame) {
    size_t i = 0;
    for (auto _ : state) {
        per_frame(i);
        // The mask wraps the index, so 65535 goes back to 0 and the 65536 frames repeat endlessly.
        i = (i + 1) & (frames - 1);
    }
    // Each iteration pushes exactly one frame, so items per second equals frames per second.
    state.SetItemsProcessed(state.iterations());
}

void BM_Analyzer_AllMask(benchmark::State& state) {
    const Signal& s = signal();
    Analyzer a(channels, rate, mask::all);
    run_frames(state, [&](size_t i) { a.push_frame(s.frame(i), s.int_frame(i)); });
}
BENCHMARK(BM_Analyzer_AllMask);

void BM_Analyzer_DsdMask(benchmark::State& state) {
    const Signal& s = signal();
    Analyzer a(channels, rate, mask::dsd);
    // The dsd mask run passes std::nullopt for the integer frame, so it is given only the float
    // samples.
    run_frames(state, [&](size_t i) { a.push_frame(s.frame(i), std::nullopt); });
}
BENCHMARK(BM_Analyzer_DsdMask);

void BM_ClipMeter(benchmark::State& state) {
    const Signal& s = signal();
    ClipMeter m;
    run_frames(state, [&](size_t i) { m.process(s.frame(i)); });
    benchmark::DoNotOptimize(m.peak());
}
BENCHMARK(BM_ClipMeter);

void BM_Dynamics(benchmark::State& state) {
    const Signal& s = signal();
    DynamicsMeter d;
    run_frames(state, [&](size_t i) {
        // The block is closed after every frame, so each iteration includes one block close as
        // well as the add.
        d.add_frame(DynamicsMeter::sum_of_squares(s.frame(i)), channels);
        d.close_block();
    });
    benchmark::DoNotOptimize(d.blocks().data());
}
BENCHMARK(BM_Dynamics);

void BM_StereoSums(benchmark::State& state) {
    const Signal& s = signal();
    StereoSums sums(true, true);
    run_frames(state, [&](size_t i) {
        const auto f = s.frame(i);
        // check runs before add on each frame, so the timing covers both calls per frame.
        sums.check(f, channels);
        sums.add(f[0], f[1]);
    });
    benchmark::DoNotOptimize(sums.sum_cross());
}
BENCHMARK(BM_StereoSums);

void BM_DcOffsetMeter(benchmark::State& state) {
    const Signal& s = signal();
    DcOffsetMeter m(channels);
    run_frames(state, [&](size_t i) { m.push_frame(s.frame(i)); });
    benchmark::DoNotOptimize(m.frames());
}
BENCHMARK(BM_DcOffsetMeter);

void BM_TruePeakMeter(benchmark::State& state) {
    const Signal& s = signal();
    TruePeakMeter m(channels);
    run_frames(state, [&](size_t i) { m.process(s.frame(i)); });
    benchmark::DoNotOptimize(m.peak());
}
BENCHMARK(BM_TruePeakMeter);

void BM_BitDepthAnalyzer(benchmark::State& state) {
    const Signal& s = signal();
    BitDepthAnalyzer b(channels);
    run_frames(state, [&](size_t i) { b.push_frame(s.int_frame(i)); });
    benchmark::DoNotOptimize(b.channels().data());
}
BENCHMARK(BM_BitDepthAnalyzer);

void BM_Spectrum(benchmark::State& state) {
    const Signal& s = signal();
    SpectrumAnalyzer sp;
    run_frames(state, [&](size_t i) { sp.push(s.mono(i)); });
    benchmark::DoNotOptimize(sp.blocks());
}
BENCHMARK(BM_Spectrum);

// Frames analysed stop after 240; the figure averages over a stream of that length.
void BM_MdctCutoffTest(benchmark::State& state) {
    const Signal& s = signal();
    const DirectMdct& mdct = DirectMdct::shared();
    for (auto _ : state) {
        // A fresh test is built each iteration, so every pass starts from an empty state rather
        // than one that has already stopped.
        MdctCutoffTest t(mdct);
        // Runs 240 × 4096 = 983040 mono samples, wrapping over the 65536-frame signal.
        for (size_t i = 0; i < 240 * 4096; ++i) t.push(s.mono(i & (frames - 1)));
        benchmark::DoNotOptimize(t.frames());
    }
    // Items are counted as samples pushed, 983040 per iteration.
    state.SetItemsProcessed(state.iterations() * 240 * 4096);
}
BENCHMARK(BM_MdctCutoffTest)->Unit(benchmark::kMillisecond);

void BM_DirectMdct_Transform(benchmark::State& state) {
    const Signal& s = signal();
    const DirectMdct& mdct = DirectMdct::shared();
    std::vector<float> x(DirectMdct::length);
    // The input is filled once from the first DirectMdct::length mono samples, so length must not
    // exceed frames.
    for (size_t n = 0; n < x.size(); ++n) x[n] = s.mono(n);
    std::vector<float> out(DirectMdct::bins);
    for (auto _ : state) {
        // The fixed-extent spans need the vectors to be exactly length and bins long, which is how
        // they were sized above.
        mdct.transform(std::span<const float, DirectMdct::length>(x.data(), x.size()),
                       std::span<float, DirectMdct::bins>(out.data(), out.size()));
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_DirectMdct_Transform)->Unit(benchmark::kMicrosecond);

void BM_DirectMdct_Construction(benchmark::State& state) {
    for (auto _ : state) {
        DirectMdct mdct;
        // Reading one table entry keeps the construction from being optimised away.
        benchmark::DoNotOptimize(mdct.table(1023, 2047));
    }
}
BENCHMARK(BM_DirectMdct_Construction)->Unit(benchmark::kMillisecond);

void BM_Analyzer_Construction_AllMask(benchmark::State& state) {
    // Calling shared() before the loop means any first-use cost of the shared MDCT falls outside
    // the timed Analyzer constructions.
    DirectMdct::shared();
    for (auto _ : state) {
        Analyzer a(channels, rate, mask::all);
        benchmark::DoNotOptimize(a.frames());
    }
}
BENCHMARK(BM_Analyzer_Construction_AllMask)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvik

BENCHMARK_MAIN();

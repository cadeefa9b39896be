// Per-frame cost of the loudness, phase, high-frequency stereo and click/dropout members on
// a stereo 44.1 kHz music-like signal (items processed = frames).

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "analysis/discontinuities/discontinuities.h"
#include "analysis/hf_stereo.h"
#include "analysis/loudness.h"
#include "analysis/phase.h"

namespace quorvik {
namespace {

constexpr uint32_t rate = 44100;
// 10 × 44100 = 441000 frames, which is ten seconds of audio.
constexpr size_t frames = 10 * rate;

// Ten seconds of two tones and noise, a little different in each channel.
const std::vector<float>& signal() {
    // The signal is built by an immediately invoked lambda on first call, so every benchmark feeds
    // the same ten seconds.
    static const std::vector<float> s = [] {
        std::vector<float> out(2 * frames);
        std::mt19937 random(1);
        std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
        for (size_t n = 0; n < frames; ++n) {
            const double t = static_cast<double>(n) / rate;
            // The mix is a 220 Hz tone at 0.3 plus a 7000 Hz tone at 0.1. The right channel is 0.8
            // times the left's tones, each channel with its own ±0.05 noise.
            const double tones = 0.3 * std::sin(2 * 3.141592653589793 * 220.0 * t) +
                                 0.1 * std::sin(2 * 3.141592653589793 * 7000.0 * t);
            out[2 * n] = static_cast<float>(tones) + noise(random);
            out[2 * n + 1] = static_cast<float>(0.8 * tones) + noise(random);
        }
        return out;
    }();
    return s;
}

// The member is built once by the caller, so its state keeps growing across iterations. Each
// iteration pushes all 441000 frames.
template <typename Member>
void feed(benchmark::State& state, Member& member) {
    const std::vector<float>& s = signal();
    for (auto _ : state) {
        for (size_t n = 0; n < frames; ++n) member.push_frame(std::span<const float>(&s[2 * n], 2));
    }
    // Items are counted as frames, 441000 per iteration, so the reported rate is frames per
    // second.
    state.SetItemsProcessed(static_cast<int64_t>(uint64_t(state.iterations()) * frames));
}

void BM_LoudnessMeter(benchmark::State& state) {
    LoudnessMeter meter(2, rate);
    feed(state, meter);
}
BENCHMARK(BM_LoudnessMeter)->Unit(benchmark::kMillisecond);

void BM_PhaseAnalyzer(benchmark::State& state) {
    PhaseAnalyzer phase(rate);
    feed(state, phase);
}
BENCHMARK(BM_PhaseAnalyzer)->Unit(benchmark::kMillisecond);

void BM_HfStereoAnalyzer(benchmark::State& state) {
    HfStereoAnalyzer hf(rate);
    feed(state, hf);
}
BENCHMARK(BM_HfStereoAnalyzer)->Unit(benchmark::kMillisecond);

void BM_Discontinuities(benchmark::State& state) {
    Discontinuities d(2, rate, true, true);
    feed(state, d);
}
BENCHMARK(BM_Discontinuities)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvik

BENCHMARK_MAIN();

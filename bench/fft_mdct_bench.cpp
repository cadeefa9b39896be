// One MDCT of each length the lattice scans use, with its FFT in place and out of place, and
// the spectrum's 8192-point f32 FFT both ways: the out-of-place plans the engine runs must be
// no slower than the in-place ones they replaced.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "foundation/fftw_dft.h"
#include "transcode/fft_mdct.h"

namespace {

using namespace quorvik;

void BM_FftMdct(benchmark::State& state) {
    const auto n = static_cast<uint64_t>(state.range(0));
    const FftPlacement placement =
        state.range(1) == 0 ? FftPlacement::in_place : FftPlacement::out_of_place;
    const FftMdctPlan plan(n, placement);
    FftMdct mdct(plan);
    std::vector<double> input(2 * n);
    for (uint64_t i = 0; i < 2 * n; ++i) input[i] = std::sin(0.01 * static_cast<double>(i * i));
    std::vector<double> output(n);
    for (auto _ : state) {
        mdct.forward(input, output);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetLabel(placement == FftPlacement::in_place ? "in place" : "out of place");
}

void BM_SpectrumFft(benchmark::State& state) {
    constexpr size_t n = 8192;
    const bool in_place = state.range(0) == 0;
    FftwBuffer<float> in(n), out(n);
    const FftwPlan<float> plan =
        in_place ? FftwPlan<float>(n, in.data()) : FftwPlan<float>(n, in.data(), out.data());
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i) {
            in.data()[i][0] = std::sin(0.001f * static_cast<float>(i));
            in.data()[i][1] = 0.0f;
        }
        if (in_place) {
            plan.execute(in.data());
        } else {
            plan.execute(in.data(), out.data());
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(in_place ? "in place" : "out of place");
}

BENCHMARK(BM_FftMdct)->ArgsProduct({{1024, 128, 18, 6}, {0, 1}});
// Every processor at once, as the scan threads run the long transform.
BENCHMARK(BM_FftMdct)->Args({1024, 0})->Args({1024, 1})->ThreadPerCpu()->UseRealTime();
BENCHMARK(BM_SpectrumFft)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();

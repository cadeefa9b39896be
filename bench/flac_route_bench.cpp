// The FLAC route's own cost: a 4-minute 16-bit stereo FLAC decoded by the route into an
// Analyzer that measures nothing (mask 0), with the sample MD5 check on, against the flac
// tool's test mode (`flac -t`, which decodes and checks the MD5 too) on the same file; and the
// route with every analysis, as the program runs it.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "decode/flac.h"
#include "foundation/file_watch.h"
#include "support/whole_decodes.h"

namespace {

constexpr int duration_s = 240;

// Made once per run with sox and flac: pink noise under a chord, so that the encoder has
// realistic work and the file a realistic size.
const std::filesystem::path& bench_file() {
    static const std::filesystem::path path = [] {
        const auto dir = std::filesystem::temp_directory_path();
        const auto wav = dir / "qk-bench-flac-route.wav";
        auto flac = dir / "qk-bench-flac-route.flac";
        if (!std::filesystem::exists(flac)) {
            const std::string make_wav =
                "sox -q -n -r 44100 -c 2 -b 16 '" + wav.string() + "' synth " +
                std::to_string(duration_s) +
                " pinknoise sine 220 sine 330 sine 440 remix 1,3 2,4 gain -6";
            const std::string encode =
                "flac -s -f -o '" + flac.string() + "' '" + wav.string() + "'";
            if (std::system(make_wav.c_str()) != 0 || std::system(encode.c_str()) != 0) {
                std::abort();
            }
            std::filesystem::remove(wav);
        }
        return flac;
    }();
    return path;
}

void set_counters(benchmark::State& state) {
    state.counters["audio_s_per_s"] = benchmark::Counter(
        static_cast<double>(duration_s) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

void BM_FlacRouteMask0(benchmark::State& state) {
    const auto& path = bench_file();
    for (auto _ : state) {
        auto result =
            quorvik::decode_flac_route(path, true, 0, {}, quorvik::FileWatch::unwatched());
        if (!result) state.SkipWithError(result.error().to_string().c_str());
        benchmark::DoNotOptimize(result);
    }
    set_counters(state);
}

void BM_FlacRouteMask0NoMd5(benchmark::State& state) {
    const auto& path = bench_file();
    for (auto _ : state) {
        auto result =
            quorvik::decode_flac_route(path, false, 0, {}, quorvik::FileWatch::unwatched());
        if (!result) state.SkipWithError(result.error().to_string().c_str());
        benchmark::DoNotOptimize(result);
    }
    set_counters(state);
}

// The route as the program runs it: every analysis, on the feed's workers.
void BM_FlacRouteAll(benchmark::State& state) {
    const auto& path = bench_file();
    for (auto _ : state) {
        auto result = quorvik::decode_flac_route(path, true, quorvik::FileWatch::unwatched());
        if (!result) state.SkipWithError(result.error().to_string().c_str());
        benchmark::DoNotOptimize(result);
    }
    set_counters(state);
}

void BM_FlacPcm(benchmark::State& state) {
    const auto& path = bench_file();
    for (auto _ : state) {
        auto result = quorvik::test::decode_flac_pcm(path);
        if (!result) state.SkipWithError(result.error().to_string().c_str());
        benchmark::DoNotOptimize(result);
    }
    set_counters(state);
}

// The whole flac process, start-up included.
void BM_FlacToolTest(benchmark::State& state) {
    const std::string command = "flac -t -s '" + bench_file().string() + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("flac -t failed");
    }
    set_counters(state);
}

BENCHMARK(BM_FlacToolTest)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlacRouteMask0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlacRouteMask0NoMd5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlacRouteAll)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlacPcm)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

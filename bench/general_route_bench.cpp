// The general decode route on a 4-minute 44.1 kHz 16-bit stereo WAV, streamed into an Analyzer
// that measures nothing (mask 0), beside the ffmpeg program decoding the same file to its null
// output. Run: build/bin/general_route_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

#include "decode/general_route.h"
#include "foundation/file_watch.h"
#include "support/test_support.h"

namespace {

constexpr uint32_t rate = 44100;
// 44100 × 240 = 10584000 frames, which is four minutes.
constexpr size_t frames = size_t{rate} * 240;

// The temporary directory is a static, so it and the WAV inside it last for the whole process.
const quorvik::test::TempDir& dir() {
    static const quorvik::test::TempDir d;
    return d;
}

const std::string& wav_file() {
    static const std::string path = [] {
        std::vector<int32_t> samples(2 * frames);
        // The left channel is a 440 Hz tone at amplitude 20000 and the right a 1000 Hz tone at
        // 15000. Both stay inside the 16-bit range.
        for (size_t f = 0; f < frames; ++f) {
            const double t = static_cast<double>(f) / rate;
            samples[2 * f] =
                static_cast<int32_t>(std::lround(20000.0 * std::sin(2 * M_PI * 440.0 * t)));
            samples[2 * f + 1] =
                static_cast<int32_t>(std::lround(15000.0 * std::sin(2 * M_PI * 1000.0 * t)));
        }
        const auto p = dir().file("four_minutes.wav");
        // Written as 16-bit stereo PCM, so each frame takes 4 bytes of sample data.
        quorvik::test::write_wav_pcm(p, rate, 2, 16, samples);
        return p.string();
    }();
    return path;
}

void general_route_mask_0(benchmark::State& state) {
    const std::string& path = wav_file();
    for (auto _ : state) {
        auto stream =
            quorvik::detail::decode_general_route(path, 0, {}, {}, quorvik::FileWatch::unwatched());
        // The run is also skipped if the analyzer saw a different number of frames, so a short
        // decode cannot pass as a fast one.
        if (!stream || stream->analyzer.frames() != frames) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(stream);
    }
    // Bytes count 4 per frame, which is 42336000 per iteration. ffmpeg is credited the same
    // amount, so the two rates line up.
    state.SetBytesProcessed(static_cast<int64_t>(uint64_t(state.iterations()) * frames * 4));
}

void ffmpeg_null_output(benchmark::State& state) {
    const std::string command =
        "ffmpeg -nostdin -v quiet -i " + quorvik::test::shell_quote(wav_file()) + " -f null -";
    for (auto _ : state)
        if (quorvik::test::run_tool(command) != 0) state.SkipWithError("ffmpeg failed");
    state.SetBytesProcessed(static_cast<int64_t>(uint64_t(state.iterations()) * frames * 4));
}

}  // namespace

BENCHMARK(general_route_mask_0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ffmpeg_null_output)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();

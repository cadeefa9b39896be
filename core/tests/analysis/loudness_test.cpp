#include "analysis/loudness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace quorvik {
namespace {

constexpr double pi = 3.141592653589793;

struct Segment {
    double seconds;
    double dbfs;  // peak level of the sine in every channel
};

// A 1 kHz sine with continuous phase through segments of different levels, as in the
// EBU Tech 3341 and 3342 test signals.
std::vector<float> tone_segments(uint32_t rate, size_t channels, std::vector<Segment> segments,
                                 double frequency = 1000.0) {
    std::vector<float> out;
    uint64_t n = 0;
    for (const Segment& s : segments) {
        const double amplitude = std::pow(10.0, s.dbfs / 20.0);
        const auto count = static_cast<uint64_t>(std::llround(s.seconds * rate));
        for (uint64_t i = 0; i < count; ++i, ++n) {
            const auto v =
                static_cast<float>(amplitude * std::sin(2.0 * pi * frequency * double(n) / rate));
            for (size_t c = 0; c < channels; ++c) out.push_back(v);
        }
    }
    return out;
}

Measurements measure(uint32_t rate, size_t channels, const std::vector<float>& interleaved) {
    LoudnessMeter meter(channels, rate);
    for (size_t i = 0; i + channels <= interleaved.size(); i += channels) {
        meter.push_frame(std::span<const float>(interleaved.data() + i, channels));
    }
    Measurements m;
    std::move(meter).finish(m);
    return m;
}

TEST(LoudnessMeter, WindowLengthsFollowTheRate) {
    struct Row {
        uint32_t rate;
        uint64_t momentary, short_term, hop;
    };
    for (const Row& r : {Row{44100, 17640, 132300, 4410}, Row{8000, 3200, 24000, 800},
                         Row{11025, 4410, 33075, 1102}, Row{48000, 19200, 144000, 4800}}) {
        LoudnessMeter meter(2, r.rate);
        EXPECT_EQ(meter.momentary_len(), r.momentary) << r.rate;
        EXPECT_EQ(meter.short_term_len(), r.short_term) << r.rate;
        EXPECT_EQ(meter.hop(), r.hop) << r.rate;
    }
}

TEST(LoudnessMeter, UsesTheStandardCoefficientsAt48kHz) {
    const KWeighting k(48000);
    EXPECT_EQ(k.shelf.b0, 1.53512485958697);
    EXPECT_EQ(k.shelf.b1, -2.69169618940638);
    EXPECT_EQ(k.shelf.b2, 1.19839281085285);
    EXPECT_EQ(k.shelf.a1, -1.69065929318241);
    EXPECT_EQ(k.shelf.a2, 0.73248077421585);
    EXPECT_EQ(k.high_pass.b0, 1.0);
    EXPECT_EQ(k.high_pass.b1, -2.0);
    EXPECT_EQ(k.high_pass.b2, 1.0);
    EXPECT_EQ(k.high_pass.a1, -1.99004745483398);
    EXPECT_EQ(k.high_pass.a2, 0.99007225036621);
}

// Gain in dB of a K-weighting filter at a frequency, from its coefficients.
double gain_db(const KWeighting& k, double frequency, uint32_t rate) {
    auto stage = [&](const KWeightingStage& s) {
        const double w = 2.0 * pi * frequency / rate;
        const std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2.0 * w);
        return std::abs((s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a1 * z1 + s.a2 * z2));
    };
    return 20.0 * std::log10(stage(k.shelf) * stage(k.high_pass));
}

TEST(LoudnessMeter, RederivedFiltersKeepTheResponseAtOtherRates) {
    const KWeighting reference(48000);
    for (uint32_t rate : {8000u, 11025u, 22050u, 44100u, 96000u, 192000u, 768000u}) {
        const KWeighting k(rate);
        EXPECT_EQ(k.high_pass.b0, 1.0);
        EXPECT_EQ(k.high_pass.b1, -2.0);
        EXPECT_EQ(k.high_pass.b2, 1.0);
        // Below 44.1 kHz the unchanged high-pass numerator lifts the passband a little (0.2 dB
        // at 8 kHz); from 44.1 kHz up the response follows the 48 kHz filter closely.
        const double tolerance = rate >= 44100 ? 0.05 : 0.25;
        for (double f : {20.0, 38.135, 100.0, 1000.0, 1681.97, 3000.0, 10000.0}) {
            if (f >= rate / 4.0) continue;
            EXPECT_NEAR(gain_db(k, f, rate), gain_db(reference, f, 48000), tolerance)
                << rate << " Hz at " << f << " Hz";
        }
    }
}

TEST(LoudnessMeter, FullScaleSineReadsMinusThreeInOneChannel) {
    const Measurements mono = measure(48000, 1, tone_segments(48000, 1, {{5.0, 0.0}}));
    ASSERT_TRUE(mono.integrated_lufs);
    EXPECT_NEAR(*mono.integrated_lufs, -3.0, 0.05);
    const Measurements stereo = measure(48000, 2, tone_segments(48000, 2, {{5.0, 0.0}}));
    ASSERT_TRUE(stereo.integrated_lufs);
    EXPECT_NEAR(*stereo.integrated_lufs, 0.0, 0.05);
}

// EBU Tech 3341 cases 1 to 4 (integrated loudness, with the absolute and relative gates) at
// several rates.
TEST(LoudnessMeter, ReadsTheIntegratedLoudnessOfTech3341Signals) {
    struct Case {
        const char* name;
        std::vector<Segment> segments;
        double expected;
    };
    const std::vector<Case> cases = {
        {"-23 dBFS", {{20.0, -23.0}}, -23.0},
        {"-33 dBFS", {{20.0, -33.0}}, -33.0},
        {"relative gate", {{10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}}, -23.0},
        {"absolute gate",
         {{10.0, -72.0}, {10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}, {10.0, -72.0}},
         -23.0},
    };
    for (uint32_t rate : {48000u, 44100u}) {
        for (const Case& c : cases) {
            const Measurements m = measure(rate, 2, tone_segments(rate, 2, c.segments));
            ASSERT_TRUE(m.integrated_lufs) << c.name;
            EXPECT_NEAR(*m.integrated_lufs, c.expected, 0.1) << c.name << " at " << rate;
        }
    }
    for (uint32_t rate : {8000u, 96000u}) {
        const Measurements m = measure(rate, 2, tone_segments(rate, 2, {{5.0, -23.0}}));
        ASSERT_TRUE(m.integrated_lufs);
        EXPECT_NEAR(*m.integrated_lufs, -23.0, 0.1) << rate;
    }
}

// EBU Tech 3342 cases 1 to 4 (loudness range).
TEST(LoudnessMeter, ReadsTheLoudnessRangeOfTech3342Signals) {
    struct Case {
        std::vector<Segment> segments;
        double expected;
    };
    const std::vector<Case> cases = {
        {{{20.0, -20.0}, {20.0, -30.0}}, 10.0},
        {{{20.0, -20.0}, {20.0, -15.0}}, 5.0},
        {{{20.0, -40.0}, {20.0, -20.0}}, 20.0},
        {{{20.0, -50.0}, {20.0, -35.0}, {20.0, -20.0}, {20.0, -35.0}, {20.0, -50.0}}, 15.0},
    };
    for (const Case& c : cases) {
        const Measurements m = measure(48000, 2, tone_segments(48000, 2, c.segments));
        ASSERT_TRUE(m.loudness_range_lu);
        // The 10 % and 95 % blocks fall inside steady segments: the range comes out exact to
        // f32 precision, so a shifted gate or percentile shows at once.
        EXPECT_NEAR(*m.loudness_range_lu, c.expected, 1e-3);
    }
}

TEST(LoudnessMeter, LoudnessRangeNeedsOneShortTermWindow) {
    const uint32_t rate = 8000;
    const std::vector<float> full = tone_segments(rate, 1, {{3.0, -20.0}});
    ASSERT_EQ(full.size(), 24000u);
    const Measurements exact = measure(rate, 1, full);
    ASSERT_TRUE(exact.loudness_range_lu);
    EXPECT_GE(*exact.loudness_range_lu, 0.0f);
    const Measurements shorter = measure(rate, 1, std::vector<float>(full.begin(), full.end() - 1));
    EXPECT_FALSE(shorter.loudness_range_lu);
    EXPECT_TRUE(shorter.integrated_lufs);
    ASSERT_TRUE(shorter.loudness_peaks);
    EXPECT_TRUE(shorter.loudness_peaks->momentary);
    EXPECT_FALSE(shorter.loudness_peaks->short_term);
}

TEST(LoudnessMeter, ShortSilentOrRefusedStreamsGiveNoResult) {
    const uint32_t rate = 8000;
    auto nothing = [](const Measurements& m) {
        return !m.integrated_lufs && !m.loudness_range_lu && !m.loudness_peaks;
    };
    // Shorter than one 400 ms block.
    EXPECT_TRUE(nothing(measure(rate, 2, tone_segments(rate, 2, {{0.3999, -10.0}}))));
    // Digital silence.
    EXPECT_TRUE(nothing(measure(rate, 2, std::vector<float>(2 * 5 * rate, 0.0f))));

    const std::vector<float> tone = tone_segments(rate, 2, {{5.0, -10.0}});
    std::vector<float> with_nan = tone;
    with_nan[2 * 12345 + 1] = std::nanf("");
    EXPECT_TRUE(nothing(measure(rate, 2, with_nan)));

    LoudnessMeter meter(2, rate);
    for (size_t i = 0; i < tone.size(); i += 2) {
        meter.push_frame(std::span<const float>(tone.data() + i, 2));
        if (i == 2000) meter.push_frame({});
    }
    EXPECT_FALSE(meter.valid());
    Measurements m;
    std::move(meter).finish(m);
    EXPECT_TRUE(nothing(m));
}

TEST(LoudnessMeter, HugeFramePowerStopsOnlyTheShortTermSide) {
    const uint32_t rate = 8000;
    std::vector<float> signal = tone_segments(rate, 1, {{6.0, -20.0}});
    signal[20000] = 1e30f;  // its K-weighted square exceeds the f32 range
    LoudnessMeter meter(1, rate);
    for (float v : signal) meter.push_frame(std::span<const float>(&v, 1));
    EXPECT_TRUE(meter.valid());
    EXPECT_FALSE(meter.short_term_valid());
    Measurements m;
    std::move(meter).finish(m);
    EXPECT_TRUE(m.integrated_lufs);
    EXPECT_FALSE(m.loudness_range_lu);
    ASSERT_TRUE(m.loudness_peaks);
    EXPECT_TRUE(m.loudness_peaks->momentary);
    EXPECT_FALSE(m.loudness_peaks->short_term);
}

TEST(LoudnessMeter, FindsTheLoudestWindowAtFrameResolution) {
    const uint32_t rate = 8000;
    // A 400 ms burst (starting on a peak of a 1 kHz cosine) at frame 20003 of a quiet stream.
    std::vector<float> signal(10 * rate);
    for (size_t i = 0; i < signal.size(); ++i) {
        signal[i] = static_cast<float>(0.001 * std::sin(2.0 * pi * 1000.0 * double(i) / rate));
    }
    const size_t start = 20003;
    for (size_t i = 0; i < 3200; ++i) {
        signal[start + i] =
            static_cast<float>(0.5 * std::cos(2.0 * pi * 1000.0 * double(i) / rate));
    }
    const Measurements m = measure(rate, 1, signal);
    ASSERT_TRUE(m.loudness_peaks && m.loudness_peaks->momentary);
    EXPECT_EQ(m.loudness_peaks->momentary->start_s, 20003.0 / 8000.0);
    EXPECT_NEAR(m.loudness_peaks->momentary->lufs, 20.0 * std::log10(0.5) - 3.0, 0.1);
    ASSERT_TRUE(m.loudness_peaks->short_term);
    EXPECT_LT(m.loudness_peaks->short_term->lufs, m.loudness_peaks->momentary->lufs);
}

// Broadband test signal of varying level: noise, tones low and high, and a quiet passage that
// the relative gate must drop.
std::vector<float> programme(uint32_t rate, uint64_t seconds) {
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<float> out;
    double state_l = 0.0, state_r = 0.0;
    for (uint64_t n = 0; n < seconds * rate; ++n) {
        const double t = static_cast<double>(n) / rate;
        const double level = t < 4.0 ? 0.1 : t < 8.0 ? 0.3 : t < 10.0 ? 0.005 : 0.15;
        state_l = 0.9 * state_l + noise(random);  // some low-frequency weight
        state_r = 0.5 * state_r + noise(random);
        const double tones =
            0.2 * std::sin(2.0 * pi * 60.0 * t) + 0.1 * std::sin(2.0 * pi * 9000.0 * t);
        out.push_back(static_cast<float>(level * (0.1 * state_l + tones)));
        out.push_back(static_cast<float>(level * (0.2 * state_r + 0.5 * tones)));
    }
    return out;
}

// FFmpeg's ebur128 filter measures the same file independently.
std::optional<double> ffmpeg_integrated(const std::filesystem::path& wav,
                                        const test::TempDir& dir) {
    const std::filesystem::path meta = dir.file("meta.txt");
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -i " + test::shell_quote(wav.string()) +
        " -af ebur128=metadata=1,ametadata=mode=print:key=lavfi.r128.I:file=" +
        test::shell_quote(meta.string()) + " -f null - 2>/dev/null";
    if (test::run_tool(command) != 0) return std::nullopt;
    std::ifstream in(meta);
    std::string line;
    std::optional<double> last;
    const std::string key = "lavfi.r128.I=";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) last = std::stod(line.substr(key.size()));
    }
    return last;
}

TEST(LoudnessMeter, AgreesWithFfmpegEbur128) {
    test::TempDir dir;
    for (uint32_t rate : {44100u, 48000u}) {
        const std::vector<float> signal = programme(rate, 14);
        const std::filesystem::path wav = dir.file("programme.wav");
        test::write_wav_float(wav, rate, 2, signal);
        const std::optional<double> reference = ffmpeg_integrated(wav, dir);
        ASSERT_TRUE(reference) << "ffmpeg did not measure " << wav;
        const Measurements m = measure(rate, 2, signal);
        ASSERT_TRUE(m.integrated_lufs);
        EXPECT_NEAR(*m.integrated_lufs, *reference, 0.1) << rate;
    }
}

// A stereo 1 kHz sine at -70.0067 dBFS reads -70 LUFS. Two hundredths of a LU above the absolute
// gate every result is there; two hundredths below it none (the gate holds the short-term
// blocks of the loudness range too).
TEST(LoudnessMeter, AbsoluteGateHoldsToTwoHundredthsOfALu) {
    const uint32_t rate = 48000;
    const Measurements above = measure(rate, 2, tone_segments(rate, 2, {{5.0, -69.9867}}));
    ASSERT_TRUE(above.integrated_lufs);
    EXPECT_NEAR(*above.integrated_lufs, -69.98, 0.002);
    EXPECT_TRUE(above.loudness_range_lu);
    const Measurements below = measure(rate, 2, tone_segments(rate, 2, {{5.0, -70.0267}}));
    EXPECT_FALSE(below.integrated_lufs);
    EXPECT_FALSE(below.loudness_range_lu);
    EXPECT_TRUE(below.loudness_peaks);  // the peaks know no gate
}

// 2 s of a quieter sine before 20 s at -20 dBFS: the mean of the blocks puts the relative gate
// 10 LU below it at -30.343 LUFS. A quiet stretch 0.02 LU above the gate pulls the integrated
// loudness down by a third of a LU; 0.02 LU below it, the gate drops it.
TEST(LoudnessMeter, RelativeGateOfTheIntegratedLoudnessHoldsToTwoHundredthsOfALu) {
    const uint32_t rate = 48000;
    const Measurements above =
        measure(rate, 2, tone_segments(rate, 2, {{2.0, -30.33}, {20.0, -20.0}}));
    ASSERT_TRUE(above.integrated_lufs);
    EXPECT_LT(*above.integrated_lufs, -20.25f);
    const Measurements below =
        measure(rate, 2, tone_segments(rate, 2, {{2.0, -30.37}, {20.0, -20.0}}));
    ASSERT_TRUE(below.integrated_lufs);
    EXPECT_GT(*below.integrated_lufs, -20.05f);
}

// 10 s of a quieter sine before 20 s at -20 dBFS: the relative gate of the loudness range lies
// 20 LU below the mean of the short-term blocks, at -41.610 LUFS. Just above it the quiet part
// holds the 10 % block and the range is 21.6 LU; just below, the fade into the loud part does.
TEST(LoudnessMeter, RelativeGateOfTheLoudnessRangeHoldsToTwoHundredthsOfALu) {
    const uint32_t rate = 48000;
    const Measurements above =
        measure(rate, 2, tone_segments(rate, 2, {{10.0, -41.597}, {20.0, -20.0}}));
    ASSERT_TRUE(above.loudness_range_lu);
    EXPECT_NEAR(*above.loudness_range_lu, 21.6, 0.01);
    const Measurements below =
        measure(rate, 2, tone_segments(rate, 2, {{10.0, -41.637}, {20.0, -20.0}}));
    ASSERT_TRUE(below.loudness_range_lu);
    EXPECT_LT(*below.loudness_range_lu, 3.0f);
}

// A sine whose level rises by 2 dB a second gives short-term blocks that all differ, so the
// range names exactly which two blocks it compares. With 34 blocks the 10 % index is 3.3 and
// the 95 % index 31.35, both rounding down; with 46 blocks they are 4.5 and 42.75, both
// rounding up (a half away from zero).
TEST(LoudnessMeter, LoudnessRangePercentileIndicesRoundToTheNearestBlock) {
    struct Case {
        double seconds;
        size_t blocks;
        size_t lo;
        size_t hi;
    };
    const uint32_t rate = 8000;
    for (const Case& c : {Case{4.8, 34, 3, 31}, Case{6.0, 46, 5, 43}}) {
        LoudnessMeter meter(1, rate);
        const auto frames = static_cast<uint64_t>(std::llround(c.seconds * rate));
        for (uint64_t n = 0; n < frames; ++n) {
            const double t = static_cast<double>(n) / rate;
            const auto v = static_cast<float>(std::pow(10.0, (-30.0 + 2.0 * t) / 20.0) *
                                              std::sin(2.0 * pi * 1000.0 * t));
            meter.push_frame(std::span<const float>(&v, 1));
        }
        Measurements m;
        std::move(meter).finish(m);
        std::vector<double> blocks = meter.short_term_blocks();
        ASSERT_EQ(blocks.size(), c.blocks) << c.seconds;
        std::sort(blocks.begin(), blocks.end());
        ASSERT_TRUE(m.loudness_range_lu);
        EXPECT_EQ(*m.loudness_range_lu,
                  static_cast<float>(10.0 * std::log10(blocks[c.hi] / blocks[c.lo])))
            << c.blocks;
        // The neighbours differ by a tenth of a LU or so: a shifted index shows.
        EXPECT_GT(10.0 * std::log10(blocks[c.lo + 1] / blocks[c.lo - 1]), 0.05) << c.blocks;
        EXPECT_GT(10.0 * std::log10(blocks[c.hi + 1] / blocks[c.hi - 1]), 0.05) << c.blocks;
    }
}

}  // namespace
}  // namespace quorvik

#include "analysis/spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "analysis/analyzer.h"
#include "support/aligned_allocations.h"

namespace quorvik {
namespace {

Measurements spectrum_of(uint32_t rate, size_t frames, float (*sample)(size_t, uint32_t)) {
    Analyzer a(1, rate, mask::spectrum);
    for (size_t i = 0; i < frames; ++i) {
        const float x = sample(i, rate);
        a.push_frame({&x, 1}, std::nullopt);
    }
    return std::move(a).finish(rate, std::nullopt);
}

float sine_1k(size_t i, uint32_t rate) {
    return 0.5f * static_cast<float>(
                      std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / rate));
}

float white_noise(size_t i, uint32_t) {
    static std::mt19937 rng(7);
    static std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    if (i == 0) rng.seed(7);
    return dist(rng);
}

TEST(SpectrumAnalyzer, WindowIsTheSymmetricHann) {
    const SpectrumAnalyzer s;
    ASSERT_EQ(s.window().size(), 8192u);
    EXPECT_EQ(s.window()[0], 0.0f);
    EXPECT_NEAR(s.window()[8191], 0.0f, 1e-12f);
    EXPECT_NEAR(s.window()[4096], 1.0f, 1e-6f);
    EXPECT_NEAR(s.window()[1000], std::pow(std::sin(1000.0 * std::numbers::pi / 8191.0), 2), 1e-6);
    // Every value bit for bit as sin(n pi / 8191) squared in f32, pi rounded to f32: the ends
    // are the most sensitive to pi and the divisor.
    for (const size_t n : {size_t{1}, size_t{2}, size_t{1000}, size_t{4095}, size_t{4096},
                           size_t{8190}, size_t{8191}}) {
        const float v = std::sin(static_cast<float>(n) * 3.1415927f / 8191.0f);
        EXPECT_EQ(s.window()[n], v * v) << n;
    }
}

TEST(SpectrumAnalyzer, SineAt1000HzPeaksAtBin186) {
    const Measurements m = spectrum_of(44100, 44100, sine_1k);
    ASSERT_EQ(m.spectrum_db.size(), 4097u);
    const auto peak = std::max_element(m.spectrum_db.begin(), m.spectrum_db.end());
    EXPECT_EQ(peak - m.spectrum_db.begin(), 186);
    EXPECT_EQ(*peak, 0.0f);
    EXPECT_GT(m.bandwidth_hz, 1000.0);
    EXPECT_LT(m.bandwidth_hz, 5000.0);
    EXPECT_DOUBLE_EQ(m.bandwidth_fraction, m.bandwidth_hz / 22050.0);
}

TEST(SpectrumAnalyzer, FullBandNoiseReachesNyquist) {
    const Measurements m = spectrum_of(48000, 5 * 8192, white_noise);
    EXPECT_EQ(m.bandwidth_hz, 24000.0);
    EXPECT_EQ(m.bandwidth_fraction, 1.0);
}

TEST(SpectrumAnalyzer, BlockCounts) {
    struct Case {
        size_t samples;
        uint64_t blocks;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{8191, 1}, Case{8192, 1}, Case{8192 + 8191, 1},
                         Case{16384, 2}}) {
        SpectrumAnalyzer s;
        for (size_t i = 0; i < c.samples; ++i) s.push(sine_1k(i, 44100));
        s.finish_last_block();
        EXPECT_EQ(s.blocks(), c.blocks) << c.samples;
    }
}

// The transform of a block takes no memory: the analyser's feed threads run it once per block,
// and a thread the C library could give no heap of its own would map and unmap it every time.
TEST(SpectrumAnalyzer, BlocksTakeNoMemory) {
    SpectrumAnalyzer s;
    const uint64_t before = test::aligned_allocations();
    for (size_t i = 0; i < 4 * SpectrumAnalyzer::block_size; ++i) s.push(white_noise(i, 44100));
    EXPECT_EQ(s.blocks(), 4u);
    EXPECT_EQ(test::aligned_allocations(), before);
}

TEST(SpectrumAnalyzer, ShortStreamIsOneZeroPaddedBlock) {
    SpectrumAnalyzer s;
    for (size_t i = 0; i < 100; ++i) s.push(1.0f);
    s.finish_last_block();
    // DC bin: the sum of the first 100 window values.
    double dc = 0.0;
    for (size_t i = 0; i < 100; ++i) dc += s.window()[i];
    EXPECT_NEAR(std::sqrt(s.power_sums()[0]), dc, 1e-3);
}

TEST(SpectrumAnalyzer, SilenceEmptinessAndRateZero) {
    const Measurements silent = spectrum_of(44100, 10000, [](size_t, uint32_t) { return 0.0f; });
    for (const float v : silent.spectrum_db) ASSERT_EQ(v, -240.0f);
    EXPECT_EQ(silent.bandwidth_hz, 0.0);
    EXPECT_EQ(silent.bandwidth_fraction, 0.0);

    const Measurements empty = Analyzer(1, 44100, mask::authenticity).finish(44100, std::nullopt);
    ASSERT_EQ(empty.spectrum_db.size(), 4097u);
    for (const float v : empty.spectrum_db) ASSERT_EQ(v, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(empty.bandwidth_hz, 0.0);
    EXPECT_EQ(empty.bandwidth_fraction, 0.0);

    const Measurements rate0 = spectrum_of(0, 100, [](size_t, uint32_t) { return 0.5f; });
    EXPECT_EQ(rate0.bandwidth_hz, 0.0);
    EXPECT_EQ(rate0.bandwidth_fraction, 1.0);
}

TEST(SpectrumAnalyzer, LevelsOfATinyStreamAreRelativeToTheReferenceFloor) {
    // One impulse of 1e-32 in the middle of the first of two blocks: every bin's amplitude,
    // averaged over the two blocks, is 1e-32 / sqrt(2), below the 1e-30 floor of the
    // reference, so every bin reads 20 log10(0.01 / sqrt(2)) = -43.01 dB and not 0 dB.
    SpectrumAnalyzer s;
    for (size_t i = 0; i < 2 * 8192; ++i) s.push(i == 4096 ? 1e-32f : 0.0f);
    s.finish_last_block();
    ASSERT_EQ(s.blocks(), 2u);
    const std::vector<float> db = s.spectrum_db();
    const double expected = 20.0 * std::log10(0.01 * s.window()[4096] / std::sqrt(2.0));
    for (size_t k = 0; k < db.size(); ++k) ASSERT_NEAR(db[k], expected, 1e-4) << k;
}

TEST(SpectrumAnalyzer, NanSampleFloorsEveryBin) {
    const Measurements m = spectrum_of(44100, 3 * 8192, [](size_t i, uint32_t rate) {
        return i == 9000 ? std::numeric_limits<float>::quiet_NaN() : sine_1k(i, rate);
    });
    for (const float v : m.spectrum_db) ASSERT_EQ(v, -240.0f);
    EXPECT_EQ(m.bandwidth_hz, 0.0);
}

TEST(SmoothSpectrumDb, AveragesTheFiniteValuesAroundEachBin) {
    const float ninf = -std::numeric_limits<float>::infinity();
    std::vector<float> v(20, ninf);
    v[10] = -11.0f;
    const std::vector<float> s = smooth_spectrum_db(v);
    EXPECT_EQ(s[4], ninf);  // no finite value within five bins
    for (size_t i = 5; i <= 15; ++i) EXPECT_EQ(s[i], -11.0f) << i;
    EXPECT_EQ(s[16], ninf);

    std::vector<float> ramp(12);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
    const std::vector<float> r = smooth_spectrum_db(ramp);
    EXPECT_EQ(r[0], 2.5f);   // bins 0..5
    EXPECT_EQ(r[6], 6.0f);   // bins 1..11
    EXPECT_EQ(r[11], 8.5f);  // bins 6..11
}

TEST(MeasureBandwidth, EdgeOfTheSmoothedSpectrum) {
    std::vector<float> db(4097, -100.0f);
    for (size_t i = 0; i <= 2048; ++i) db[i] = -10.0f;
    // Four bins past the step, 2 of the 11 smoothed bins at -10 dB still lift the mean to
    // -83.6 dB; five bins past, 1 of 11 gives -91.8 dB.
    const Bandwidth bw = measure_bandwidth(db, 44100);
    const size_t edge = 2048 + 4;
    EXPECT_DOUBLE_EQ(bw.hz, 44100.0 / 8192.0 * static_cast<double>(edge));
    EXPECT_DOUBLE_EQ(bw.fraction, bw.hz / 22050.0);
    EXPECT_EQ(measure_bandwidth(std::vector<float>(7, 0.0f), 44100).hz, 22050.0);
}

TEST(MeasureBandwidth, StrictlyAboveMinus90AfterSmoothing) {
    // Finite levels at bins 1000 and 3000 only, each alone within its eleven smoothed bins, so
    // the smoothed spectrum holds their values unchanged five bins either side.
    const float ninf = -std::numeric_limits<float>::infinity();
    struct Row {
        float level;  // at bin 3000
        size_t edge;
    };
    for (const Row r : {Row{-90.0f, 1005}, Row{std::nextafter(-90.0f, 0.0f), 3005},
                        Row{std::nextafter(-90.0f, -100.0f), 1005},
                        Row{std::numeric_limits<float>::quiet_NaN(), 1005}}) {
        std::vector<float> db(4097, ninf);
        db[1000] = 0.0f;
        db[3000] = r.level;
        const Bandwidth bw = measure_bandwidth(db, 48000);
        EXPECT_EQ(bw.hz, 48000.0 * static_cast<double>(r.edge) / 8192.0) << r.level;
        EXPECT_EQ(bw.fraction, bw.hz / 24000.0) << r.level;
    }
    // Nothing above -90 dB: the edge is bin 0.
    const Bandwidth none = measure_bandwidth(std::vector<float>(4097, ninf), 48000);
    EXPECT_EQ(none.hz, 0.0);
    EXPECT_EQ(none.fraction, 0.0);
}

TEST(MeasureBandwidth, ShortAndLongSpectra) {
    // Eight values are enough to measure; the edge then lies at bin 7 of 8192.
    const Bandwidth eight = measure_bandwidth(std::vector<float>(8, 0.0f), 48000);
    EXPECT_EQ(eight.hz, 48000.0 * 7.0 / 8192.0);
    EXPECT_EQ(eight.fraction, eight.hz / 24000.0);
    // Bins beyond half the rate are capped at it.
    const Bandwidth wide = measure_bandwidth(std::vector<float>(8193, 0.0f), 48000);
    EXPECT_EQ(wide.hz, 24000.0);
    EXPECT_EQ(wide.fraction, 1.0);
}

}  // namespace
}  // namespace quorvik

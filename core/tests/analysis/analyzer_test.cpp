/*
 * Checks which measuring members the Analyzer builds for a channel count, sample rate and
 * AnalysisMask, and what its Measurements hold after frames are pushed and `finish` is called. The
 * plan table compares the free function `plan_members` with the plan of a constructed Analyzer.
 * The stream tests feed frames through `push_frame`, sometimes with integer samples, then consume
 * the Analyzer with `std::move(a).finish(rate, bits)`. They show which results are dropped by one
 * frame of another width, a NaN or an infinity, by no frames, or by mask 0. The last tests pass
 * Measurements through `copy_common_measurements` into an AnalysisReport, where some stereo
 * figures depend on the report's channel count.
 */
#include "analysis/analyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "report_measurements.h"

namespace quorvik {
namespace {

// Used both as disturbing samples and as the expected dB value of a zero level.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// One row of the plan table; `name` is streamed into the failure message to say which row failed.
struct PlanCase {
    const char* name;
    uint64_t channels;
    uint32_t rate;
    AnalysisMask mask;
    MemberPlan expected;
};

// Each pointer-to-member names one bool field of MemberPlan. The listed fields become true and the
// rest keep their default values, which the `plan({})` row expects to mean no member at all.
MemberPlan plan(std::initializer_list<bool MemberPlan::*> members) {
    MemberPlan p;
    for (auto m : members) p.*m = true;
    return p;
}

using P = MemberPlan;

// Read across rows: 8000 Hz and 768000 Hz are accepted while 7999 Hz and 800000 Hz lose loudness,
// phase, hf-stereo and discontinuities. At 20000 Hz, hf-stereo alone is dropped. Three channels
// lose phase and loudness, zero channels also lose the DC offset and discontinuities, and 33
// channels lose even those. The DC offset is built under mask 0, and sample_peak appears only in
// rows where clipping is not planned.
TEST(MemberPlan, FollowsTheMaskAndTheStreamLimits) {
    const std::vector<PlanCase> cases = {
        {"stereo 44.1 kHz, all", 2, 44100, mask::all,
         plan({&P::spectrum, &P::direct_mdct, &P::bit_depth, &P::clipping, &P::dynamics,
               &P::stereo_sums, &P::true_peak, &P::loudness, &P::phase, &P::hf_stereo,
               &P::discontinuities, &P::dc_offset, &P::mono_downmix})},
        {"stereo 20 kHz: no hf-stereo", 2, 20000, mask::all,
         plan({&P::spectrum, &P::direct_mdct, &P::bit_depth, &P::clipping, &P::dynamics,
               &P::stereo_sums, &P::true_peak, &P::loudness, &P::phase, &P::discontinuities,
               &P::dc_offset, &P::mono_downmix})},
        {"stereo 800 kHz: rate-limited members absent", 2, 800000, mask::all,
         plan({&P::spectrum, &P::direct_mdct, &P::bit_depth, &P::clipping, &P::dynamics,
               &P::stereo_sums, &P::true_peak, &P::dc_offset, &P::mono_downmix})},
        {"stereo at both rate limits", 2, 8000, mask::phase | mask::loudness,
         plan({&P::stereo_sums, &P::loudness, &P::phase, &P::dc_offset})},
        {"768 kHz is inside", 2, 768000, mask::phase | mask::hf_stereo,
         plan({&P::stereo_sums, &P::phase, &P::hf_stereo, &P::dc_offset})},
        {"7999 Hz is outside", 1, 7999, mask::loudness | mask::clicks, plan({&P::dc_offset})},
        {"three channels: no phase, no loudness", 3, 44100, mask::all,
         plan({&P::spectrum, &P::direct_mdct, &P::bit_depth, &P::clipping, &P::dynamics,
               &P::stereo_sums, &P::true_peak, &P::discontinuities, &P::dc_offset,
               &P::mono_downmix})},
        {"zero channels", 0, 44100, mask::all,
         plan({&P::spectrum, &P::direct_mdct, &P::bit_depth, &P::clipping, &P::dynamics,
               &P::stereo_sums, &P::true_peak, &P::mono_downmix})},
        {"33 channels: no DC offset, no discontinuities", 33, 48000, mask::clicks | mask::dc_offset,
         plan({})},
        {"32 channels", 32, 48000, mask::dropouts, plan({&P::discontinuities, &P::dc_offset})},
        {"DSD mask", 2, 88200, mask::dsd,
         plan({&P::spectrum, &P::clipping, &P::dynamics, &P::stereo_sums, &P::true_peak,
               &P::loudness, &P::phase, &P::hf_stereo, &P::dc_offset, &P::mono_downmix})},
        {"mask 0", 2, 44100, 0, plan({&P::dc_offset})},
        {"peak without clipping", 1, 44100, mask::dynamics,
         plan({&P::sample_peak, &P::dynamics, &P::dc_offset})},
        {"authenticity alone", 1, 44100, mask::authenticity,
         plan({&P::spectrum, &P::direct_mdct, &P::bit_depth, &P::sample_peak, &P::dc_offset,
               &P::mono_downmix})},
    };
    // Comparing both sources keeps the Analyzer's constructor and `plan_members` from drifting
    // apart.
    for (const PlanCase& c : cases) {
        EXPECT_EQ(plan_members(c.channels, c.rate, c.mask), c.expected) << c.name;
        EXPECT_EQ(Analyzer(c.channels, c.rate, c.mask).plan(), c.expected) << c.name;
    }
}

// The stream is treated as one channel, so a one-wide frame is counted and its peak of 0.5 is
// kept. The plan for zero channels still has no DC offset member, so `dc_offsets` stays empty.
TEST(Analyzer, ZeroChannelsCountAsOne) {
    Analyzer a(0, 44100, mask::all);
    EXPECT_EQ(a.channels(), 1u);
    const float x = 0.5f;
    a.push_frame({&x, 1}, std::nullopt);
    EXPECT_EQ(a.frames(), 1u);
    const Measurements m = std::move(a).finish(44100, std::nullopt);
    EXPECT_FALSE(m.dc_offsets.has_value());  // no DC offset meter without channels
    EXPECT_FLOAT_EQ(m.sample_peak, 0.5f);
}

// With no frame at all, every planned member still finishes. Peaks are 0 and their dB values are
// -inf, the log of zero. Every spectrum bin is -inf, and each optional result is empty.
TEST(Analyzer, ZeroFrameStreamFinishesIntoFallbacks) {
    const Measurements m = Analyzer(2, 44100, mask::all).finish(44100, 16);
    ASSERT_EQ(m.spectrum_db.size(), 4097u);
    for (const float v : m.spectrum_db) EXPECT_EQ(v, -inf);
    EXPECT_EQ(m.bandwidth_hz, 0.0);
    EXPECT_EQ(m.bandwidth_fraction, 0.0);
    EXPECT_FALSE(m.mdct_cutoff_fraction);
    EXPECT_FALSE(m.mdct_level_above_cutoff_db);
    EXPECT_FALSE(m.mdct_cutoff_share);
    EXPECT_FALSE(m.effective_bits);  // no frame brought integer samples
    EXPECT_FALSE(m.grid_below_bits_in_use);
    EXPECT_EQ(m.clipped_samples, 0u);
    EXPECT_EQ(m.clip_events, 0u);
    EXPECT_FALSE(m.clipping_detected);
    EXPECT_EQ(m.sample_peak, 0.0f);
    EXPECT_EQ(m.sample_peak_dbfs, -inf);
    EXPECT_EQ(m.true_peak, 0.0f);
    EXPECT_EQ(m.true_peak_dbtp, -inf);
    EXPECT_FALSE(m.crest_db);
    EXPECT_FALSE(m.mono);
    EXPECT_FALSE(m.correlation);
    EXPECT_FALSE(m.phase_inverted);
    EXPECT_EQ(m.balance.state, StereoBalance::State::NotMeasured);
    EXPECT_FALSE(m.hf_stereo);
    EXPECT_FALSE(m.integrated_lufs);
    EXPECT_FALSE(m.loudness_range_lu);
    EXPECT_FALSE(m.loudness_peaks);
    EXPECT_FALSE(m.dc_offsets);
    EXPECT_FALSE(m.phase);
    EXPECT_FALSE(m.discontinuities);
}

// The 100 constant frames give means of exactly 0.25 and -1.0, and `dc_offset_max` is the larger
// magnitude, 1.0. Although -1.0 is a full-scale sample, the peaks stay 0 because no peak member
// was built. The spectrum is empty here rather than 4097 bins of -inf, which is how an absent
// member differs from one that saw nothing.
TEST(Analyzer, MaskZeroMeasuresOnlyTheDcOffset) {
    Analyzer a(2, 44100, 0);
    const std::vector<float> frame = {0.25f, -1.0f};
    for (int i = 0; i < 100; ++i) a.push_frame(frame, std::nullopt);
    const Measurements m = std::move(a).finish(44100, 16);
    EXPECT_TRUE(m.spectrum_db.empty());
    EXPECT_EQ(m.bandwidth_hz, 0.0);
    EXPECT_EQ(m.bandwidth_fraction, 0.0);
    EXPECT_EQ(m.sample_peak, 0.0f);
    EXPECT_EQ(m.sample_peak_dbfs, -inf);
    EXPECT_EQ(m.true_peak, 0.0f);
    EXPECT_EQ(m.true_peak_dbtp, -inf);
    EXPECT_EQ(m.balance.state, StereoBalance::State::NotMeasured);
    EXPECT_FALSE(m.correlation);
    EXPECT_FALSE(m.mono);
    ASSERT_TRUE(m.dc_offsets);
    EXPECT_EQ(*m.dc_offsets, (std::vector<double>{0.25, -1.0}));
    EXPECT_EQ(m.dc_offset_max, 1.0);
    EXPECT_FALSE(m.crest_db);
    EXPECT_FALSE(m.effective_bits);
    EXPECT_FALSE(m.mdct_cutoff_share);
}

// A stereo stream with a constant level on both channels, as a base for disturbed streams.
Measurements run_stereo(AnalysisMask mask, const std::vector<std::vector<float>>& extra,
                        uint64_t channels = 2) {
    // Builds 1000 frames of 0.5 on every channel, then the extra frames, which may have any width,
    // then 1000 more frames of 0.5, so that a disturbance sits in the middle of a valid stream.
    Analyzer a(channels, 44100, mask);
    std::vector<float> frame(channels, 0.5f);
    for (int i = 0; i < 1000; ++i) a.push_frame(frame, std::nullopt);
    for (const auto& f : extra) a.push_frame(f, std::nullopt);
    for (int i = 0; i < 1000; ++i) a.push_frame(frame, std::nullopt);
    return std::move(a).finish(44100, std::nullopt);
}

// Identical channels give a correlation of exactly 1 and a mono verdict; this is the baseline the
// disturbed cases below lose.
TEST(Analyzer, UndisturbedStereoStreamKeepsItsStereoResults) {
    const Measurements m = run_stereo(mask::all, {});
    EXPECT_TRUE(m.mono);
    ASSERT_TRUE(m.correlation);
    EXPECT_FLOAT_EQ(*m.correlation, 1.0f);
    EXPECT_EQ(m.balance.state, StereoBalance::State::Measured);
    ASSERT_TRUE(m.dc_offsets);
}

// A single frame among 2000 good ones is enough to drop mono, correlation, balance and the DC
// offsets. That frame may be of width 0, 1 or 3, or may carry a non-finite sample.
TEST(Analyzer, FramesThatDisqualifyTheStereoResultsAndTheDcOffset) {
    struct Case {
        const char* name;
        std::vector<float> frame;
    };
    const std::vector<Case> cases = {
        {"width 0", {}},      {"width 1", {0.5f}},        {"width 3", {0.5f, 0.5f, 0.5f}},
        {"NaN", {nan, 0.5f}}, {"infinity", {0.5f, -inf}},
    };
    for (const Case& c : cases) {
        const Measurements m = run_stereo(mask::all, {c.frame});
        EXPECT_FALSE(m.mono) << c.name;
        EXPECT_FALSE(m.correlation) << c.name;
        EXPECT_EQ(m.balance.state, StereoBalance::State::NotMeasured) << c.name;
        EXPECT_FALSE(m.dc_offsets) << c.name;
    }
}

// Every member that checks the width of each frame stops at one frame of another width in
// the middle of three seconds of stereo tones over noise; the level steps take it as it came.
TEST(Analyzer, AFrameOfAnotherWidthStopsEveryMemberThatChecksTheWidth) {
    // Runs three seconds at 48000 Hz. The odd frame, when given, is pushed before frame 48000 as
    // an extra frame, so the regular frames stay the same in every run.
    const auto run = [](std::optional<std::vector<float>> odd) {
        Analyzer a(2, 48000, mask::all);
        // The fixed seed gives the same noise in every run, so results differ between runs only
        // because of the odd frame.
        uint32_t state = 1;
        for (int i = 0; i < 3 * 48000; ++i) {
            if (i == 48000 && odd) a.push_frame(*odd, std::nullopt);
            const auto noise = [&] {
                // Linear congruential step. `state >> 8` keeps the top 24 bits, and dividing by
                // 2^24 maps them into [0, 1), so the noise lies in [-0.05, 0.05).
                state = state * 1664525u + 1013904223u;
                return 0.1f * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
            };
            // A step of 0.05 radians per sample is about 382 Hz at 48000 Hz; the right channel
            // carries 0.8 of it with its own noise.
            const float tone = 0.3f * std::sin(static_cast<float>(i) * 0.05f);
            const std::vector<float> frame = {tone + noise(), 0.8f * tone + noise()};
            a.push_frame(frame, std::nullopt);
        }
        return std::move(a).finish(48000, std::nullopt);
    };
    // The undisturbed run proves every result checked below exists, so its absence later can only
    // come from the odd frame.
    const Measurements whole = run(std::nullopt);
    ASSERT_TRUE(whole.hf_stereo);
    ASSERT_TRUE(whole.phase);
    ASSERT_TRUE(whole.integrated_lufs);
    ASSERT_TRUE(whole.discontinuities);
    ASSERT_TRUE(whole.dc_offsets);
    ASSERT_TRUE(whole.correlation);
    for (const std::vector<float>& odd :
         {std::vector<float>{}, std::vector<float>{0.9f}, std::vector<float>{0.9f, 0.9f, 0.9f}}) {
        SCOPED_TRACE(odd.size());
        const Measurements m = run(odd);
        EXPECT_FALSE(m.phase);
        EXPECT_FALSE(m.integrated_lufs);
        EXPECT_FALSE(m.dc_offsets);
        EXPECT_FALSE(m.correlation);
        // A frame of width 0 reaches only the four above; any other reaches every member.
        EXPECT_EQ(m.hf_stereo.has_value(), odd.empty());
        EXPECT_EQ(m.discontinuities.has_value(), odd.empty());
        // Tone plus noise stays below 0.35, so a 0.9 sample in a one- or three-wide frame becomes
        // the peak. The empty frame leaves the peak as the undisturbed run found it.
        EXPECT_EQ(m.sample_peak, odd.empty() ? whole.sample_peak : 0.9f);
    }
}

// The empty frame is pushed first and is not counted. The full-scale frame brings its integers, so
// the bit-depth member saw integers in every frame it was given. Both samples at 1.0 count as
// clipped, although two samples in a row raise no clip event.
TEST(Analyzer, WidthZeroFrameIsNotCounted) {
    Analyzer a(2, 44100, mask::all);
    a.push_frame({}, std::nullopt);
    EXPECT_EQ(a.frames(), 0u);
    const std::vector<float> frame = {1.0f, 1.0f};
    a.push_frame(frame, std::vector<int32_t>{32767, 32767});
    EXPECT_EQ(a.frames(), 1u);
    const Measurements m = std::move(a).finish(44100, 16);
    // The empty frame stopped before the bit-depth member, which saw integers every time.
    ASSERT_TRUE(m.effective_bits);
    EXPECT_EQ(m.bits_in_use, 16u);
    EXPECT_EQ(m.clipped_samples, 2u);
}

// Three two-wide frames of 1.0 in a six-channel stream drop the DC offset and stereo results.
// Clipping still counts 3 frames times 2 channels, which is 6 samples, and each of the two
// channels holds one run of three.
TEST(Analyzer, NarrowFrameInSixChannelStreamStillReachesTheLevelSteps) {
    Analyzer a(6, 48000, mask::all);
    const std::vector<float> six(6, 0.25f);
    a.push_frame(six, std::nullopt);
    const std::vector<float> two = {1.0f, 1.0f};
    for (int i = 0; i < 3; ++i) a.push_frame(two, std::nullopt);
    const Measurements m = std::move(a).finish(48000, std::nullopt);
    EXPECT_FALSE(m.dc_offsets);
    EXPECT_FALSE(m.correlation);
    EXPECT_FALSE(m.mono);
    EXPECT_EQ(m.clipped_samples, 6u);
    EXPECT_EQ(m.clip_events, 2u);  // one run of three in each of the first two channels
    EXPECT_EQ(m.sample_peak, 1.0f);
    EXPECT_GE(m.true_peak, 1.0f);
}

// The NaN does not raise the sample peak above 0.5, and the spectrum reads -240 dB in every bin,
// so no bandwidth is found.
TEST(Analyzer, NanFrameStillEntersTheMonoDownmix) {
    Analyzer a(2, 44100, mask::all);
    const std::vector<float> frame = {0.5f, nan};
    a.push_frame(frame, std::nullopt);
    const Measurements m = std::move(a).finish(44100, std::nullopt);
    // The one zero-padded spectrum block carries the NaN: every bin reads -240 dB.
    ASSERT_EQ(m.spectrum_db.size(), 4097u);
    for (const float v : m.spectrum_db) EXPECT_FLOAT_EQ(v, -240.0f);
    EXPECT_EQ(m.bandwidth_hz, 0.0);
    EXPECT_EQ(m.sample_peak, 0.5f);
}

// A third channel at the same level does not disturb mono or correlation, which come from channels
// one and two.
TEST(Analyzer, ThreeChannelsGatherStereoSumsFromTheFirstTwo) {
    const Measurements m = run_stereo(mask::all, {}, 3);
    EXPECT_TRUE(m.mono);
    ASSERT_TRUE(m.correlation);
    EXPECT_FLOAT_EQ(*m.correlation, 1.0f);
    EXPECT_EQ(m.balance.state,
              StereoBalance::State::NotMeasured);  // balance needs exactly two channels
}

// Integer samples are supplied for all 8192 frames and a 16-bit width is passed, yet the DSD mask
// plans neither bit depth nor MDCT, so both stay empty while the spectrum is produced.
TEST(Analyzer, DsdMaskMeasuresTheSpectrumWithoutBitDepthOrMdct) {
    Analyzer a(2, 88200, mask::dsd);
    const std::vector<float> frame = {0.1f, 0.1f};
    const std::vector<int32_t> ints = {100, 100};
    for (int i = 0; i < 8192; ++i) a.push_frame(frame, ints);
    const Measurements m = std::move(a).finish(88200, 16);
    EXPECT_EQ(m.spectrum_db.size(), 4097u);
    EXPECT_FALSE(m.effective_bits);
    EXPECT_FALSE(m.mdct_cutoff_share);
}

// With one channel, none of the stereo results is produced, although every frame is valid.
TEST(Analyzer, MonoStreamHasNoStereoResults) {
    Analyzer a(1, 44100, mask::all);
    const float x = 0.3f;
    for (int i = 0; i < 100; ++i) a.push_frame({&x, 1}, std::nullopt);
    const Measurements m = std::move(a).finish(44100, std::nullopt);
    EXPECT_EQ(m.balance.state, StereoBalance::State::NotMeasured);
    EXPECT_FALSE(m.mono);
    EXPECT_FALSE(m.correlation);
    EXPECT_FALSE(m.phase);
    EXPECT_FALSE(m.hf_stereo);
}

// The authenticity plan has sample_peak but no true_peak member. The true peak is then the
// magnitude of -0.5, which is 0.5, and its dB value equals the sample-peak dB.
TEST(Analyzer, WithoutTruePeakMeterTheTruePeakIsTheSamplePeak) {
    Analyzer a(1, 44100, mask::authenticity);
    const float x = -0.5f;
    a.push_frame({&x, 1}, std::nullopt);
    const Measurements m = std::move(a).finish(44100, std::nullopt);
    EXPECT_EQ(m.true_peak, 0.5f);
    EXPECT_EQ(m.true_peak_dbtp, m.sample_peak_dbfs);
}

// The clipping flag follows the clip events, not the clipped samples: a run of two samples at full
// scale clips two samples and raises no event; three in a row make one event and set the flag. The
// flag must reach the report too.
TEST(Analyzer, ClippingFlagIsSetByAClipEventAndReachesTheReport) {
    // `run` is the number of consecutive full-scale samples in the left channel; `clipped`,
    // `events` and `detected` are what the Analyzer and the report must show.
    struct Case {
        const char* name;
        AnalysisMask mask;
        int run;
        uint64_t clipped;
        uint64_t events;
        bool detected;
    };
    const std::vector<Case> cases = {
        {"no clipped sample", mask::all, 0, 0, 0, false},
        {"two in a row: no event", mask::all, 2, 2, 0, false},
        {"three in a row: one event", mask::all, 3, 3, 1, true},
        {"clipping alone, three in a row", mask::clipping, 3, 3, 1, true},
        {"dynamics alone counts no clipping", mask::dynamics, 3, 0, 0, false},
    };
    for (const Case& c : cases) {
        Analyzer a(2, 44100, c.mask);
        for (int i = 0; i < 200; ++i) {
            // Frames 100 to 100 + run - 1 put 1.0 in the left channel; every other sample is 0.25,
            // below full scale.
            const float x = i >= 100 && i < 100 + c.run ? 1.0f : 0.25f;
            const std::vector<float> frame = {x, 0.25f};
            a.push_frame(frame, std::nullopt);
        }
        const Measurements m = std::move(a).finish(44100, 16);
        EXPECT_EQ(m.clipped_samples, c.clipped) << c.name;
        EXPECT_EQ(m.clip_events, c.events) << c.name;
        EXPECT_EQ(m.clipping_detected, c.detected) << c.name;

        // The report starts with the opposite flag, so the check proves `copy_common_measurements`
        // writes the flag rather than leaving the preset value.
        AnalysisReport report;
        report.channels = 2;
        report.clipping_detected = !c.detected;
        copy_common_measurements(m, report);
        EXPECT_EQ(report.clipping_detected, c.detected) << c.name;
        EXPECT_EQ(report.clip_events, c.events) << c.name;
    }
}

// Each figure lands in its own report field, whatever its neighbours hold; mono needs two
// channels or more, correlation and inversion exactly two, and inversion a correlation.
TEST(CommonMeasurements, EachFigureLandsInItsOwnFieldByChannelCount) {
    // Every field gets a distinct non-default value, so a figure copied into the wrong report
    // field would show.
    Measurements m;
    m.bandwidth_hz = 20000.5;
    m.bandwidth_fraction = 0.907;
    m.clipped_samples = 7;
    m.clip_events = 2;
    m.clipping_detected = true;
    m.sample_peak = 0.75f;
    m.sample_peak_dbfs = -2.5f;
    m.true_peak = 0.8f;
    m.true_peak_dbtp = -1.9f;
    m.crest_db = 11.5f;
    m.integrated_lufs = -14.25f;
    m.loudness_range_lu = 6.5f;
    m.loudness_peaks = LoudnessPeaks{WindowPeak{1.5, -9.0f}, WindowPeak{2.5, -11.0f}};
    m.balance = StereoBalance{StereoBalance::State::Measured, 0.25f};
    m.hf_stereo = HfStereoSummary{-3.0f, -6.0f, 0.125f, true};
    m.phase = PhaseSummary{};
    m.phase->fft_frames = 9;
    m.dc_offsets = std::vector<double>{0.001, -0.003};
    m.dc_offset_max = 0.003;
    m.mono = true;
    // A negative correlation together with the inversion flag. The report keeps the flag only in
    // the two-channel, correlation-present combinations.
    m.correlation = -0.97f;
    m.phase_inverted = true;

    // There are six combinations in all: 1, 2 or 3 channels, each with and without a correlation.
    for (const uint64_t channels : {1u, 2u, 3u}) {
        for (const bool with_correlation : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << channels << " channels, correlation " << with_correlation);
            Measurements in = m;
            if (!with_correlation) in.correlation.reset();
            AnalysisReport r;
            r.channels = channels;
            copy_common_measurements(in, r);
            EXPECT_EQ(r.bandwidth_hz, 20000.5);
            EXPECT_EQ(r.bandwidth_fraction, 0.907);
            EXPECT_EQ(r.clipped_samples, 7u);
            EXPECT_EQ(r.clip_events, 2u);
            EXPECT_TRUE(r.clipping_detected);
            EXPECT_EQ(r.sample_peak, 0.75f);
            EXPECT_EQ(r.sample_peak_dbfs, -2.5f);
            EXPECT_EQ(r.true_peak, 0.8f);
            EXPECT_EQ(r.true_peak_dbtp, -1.9f);
            EXPECT_EQ(r.crest_db, 11.5f);
            EXPECT_EQ(r.integrated_lufs, -14.25f);
            EXPECT_EQ(r.loudness_range_lu, 6.5f);
            EXPECT_EQ(r.loudness_peaks, m.loudness_peaks);
            EXPECT_EQ(r.balance, m.balance);
            EXPECT_EQ(r.hf_stereo, m.hf_stereo);
            EXPECT_EQ(r.phase, m.phase);
            EXPECT_EQ(r.dc_offsets, m.dc_offsets);
            EXPECT_EQ(r.dc_offset_max, 0.003);
            // Mono survives for two channels or more, so with 3 channels it is kept while
            // correlation and inversion are dropped.
            EXPECT_EQ(r.mono, channels >= 2 ? std::optional(true) : std::nullopt);
            const bool pair = channels == 2;
            EXPECT_EQ(r.correlation, pair ? in.correlation : std::nullopt);
            EXPECT_EQ(r.phase_inverted,
                      pair && with_correlation ? std::optional(true) : std::nullopt);
        }
    }
}

}  // namespace
}  // namespace quorvik

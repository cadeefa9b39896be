/*
 * Tests AnalysisReport::apply_selection, which takes the names in requested_analyses and resets
 * the results of every analysis not named. It rewrites the list in the order of analysis_names
 * with duplicates dropped. A list naming every analysis becomes absent, and one holding an unknown
 * name becomes empty, so nothing is selected. Fields that belong to no analysis, such as error,
 * sample_rate and bits_in_use, stay as they were.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_mask.h"
#include "analysis_report.h"

namespace quorvik {
namespace {

// A report with every selectable field measured.
AnalysisReport measured_report() {
    // Every selectable field gets a value that differs from its reset state, so each reset shows
    // up in the checks.
    AnalysisReport r;
    r.authenticity_verdict = {.detail = "x", .status = VerdictStatus::Flagged, .upscaled = true};
    r.lattice_score = 0.5f;
    r.quality_label = "Hi-Res";
    r.effective_bits = 16;
    r.bits_in_use = 24;
    r.grid_below_bits_in_use = true;
    r.bandwidth_hz = 20000.0;
    r.bandwidth_fraction = 0.9;
    r.mono = false;
    r.balance = {.state = StereoBalance::State::Measured, .balance_db = 1.5f};
    r.correlation = 0.5f;
    r.phase_inverted = false;
    r.phase = PhaseSummary{};
    r.hf_stereo = HfStereoSummary{};
    r.clipped_samples = 5;
    r.clip_events = 1;
    r.sample_peak = 1.0f;
    r.sample_peak_dbfs = 0.0f;
    r.true_peak = 1.1f;
    r.true_peak_dbtp = 0.8f;
    r.clipping_detected = true;
    r.integrated_lufs = -14.0f;
    r.loudness_range_lu = 6.0f;
    r.loudness_peaks = LoudnessPeaks{};
    r.crest_db = 12.0f;
    DiscontinuitySummary d;
    // The totals exceed the logged events, so a check on total tells a kept log from a rebuilt
    // one.
    d.clicks = {.events = {{1.0, 0.001, 1}}, .total = 3};
    d.dropouts = {.events = {{2.0, 0.1, 2}}, .total = 1};
    r.discontinuities = d;
    r.dc_offsets = std::vector<double>{0.01};
    r.dc_offset_max = 0.01;
    r.flac_md5 = FlacMd5Check::match();
    r.file_md5 = "d41d8cd98f00b204e9800998ecf8427e";
    r.file_crc32 = "00000000";
    r.error = "kept";
    r.sample_rate = 44100;
    return r;
}

TEST(ReportSelection, AbsentListChangesNothing) {
    // With no list, even the default verdict "Not yet analyzed." is left untouched.
    AnalysisReport r;
    r.apply_selection();
    EXPECT_EQ(r.authenticity_verdict.detail, "Not yet analyzed.");
    EXPECT_FALSE(r.requested_analyses.has_value());
}

TEST(ReportSelection, AllFourteenNamesMakeTheListAbsent) {
    AnalysisReport r = measured_report();
    // Naming every analysis counts as no selection: the list becomes absent and the measured
    // values stay.
    r.requested_analyses = std::vector<std::string>(analysis_names.begin(), analysis_names.end());
    r.apply_selection();
    EXPECT_FALSE(r.requested_analyses.has_value());
    EXPECT_EQ(r.lattice_score, 0.5f);
    EXPECT_TRUE(r.file_md5.has_value());
}

TEST(ReportSelection, CanonicalOrderAndResets) {
    AnalysisReport r = measured_report();
    // The duplicate and the reversed order show the list is canonicalized: spectrum comes before
    // loudness in analysis_names, and the second "loudness" is dropped.
    r.requested_analyses = std::vector<std::string>{"loudness", "spectrum", "loudness"};
    r.apply_selection();
    EXPECT_EQ(r.requested_analyses, (std::vector<std::string>{"spectrum", "loudness"}));
    EXPECT_TRUE(r.bandwidth_hz && r.bandwidth_fraction && r.integrated_lufs);
    EXPECT_TRUE(r.loudness_range_lu && r.loudness_peaks);
    EXPECT_EQ(r.authenticity_verdict,
              (AuthenticityVerdict{.detail = "Authenticity analysis was not requested.",
                                   .status = VerdictStatus::NotAnalyzed}));
    // Each of these optional results is reset to absent because its analysis was not named.
    EXPECT_FALSE(r.lattice_score || r.quality_label || r.effective_bits ||
                 r.grid_below_bits_in_use || r.mono || r.correlation || r.phase_inverted ||
                 r.phase || r.hf_stereo || r.crest_db || r.discontinuities || r.dc_offsets ||
                 r.flac_md5 || r.file_md5 || r.file_crc32);
    // bits_in_use is kept, while effective_bits and grid_below_bits_in_use above are reset.
    EXPECT_EQ(r.bits_in_use, 24u);
    // The balance is reset only through its state; the stored decibel figure stays at 1.5.
    EXPECT_EQ(r.balance.state, StereoBalance::State::NotMeasured);
    EXPECT_EQ(r.balance.balance_db, 1.5f);
    EXPECT_EQ(r.clipped_samples, 0u);
    EXPECT_EQ(r.clip_events, 0u);
    EXPECT_EQ(r.sample_peak, 0.0f);
    // The peak and clipping figures have no absent state, so they reset to zero and minus_infinity
    // instead.
    EXPECT_EQ(r.sample_peak_dbfs, AnalysisReport::minus_infinity);
    EXPECT_EQ(r.true_peak, 0.0f);
    EXPECT_EQ(r.true_peak_dbtp, AnalysisReport::minus_infinity);
    EXPECT_FALSE(r.clipping_detected);
    // dc_offset_max is kept although dc_offsets is reset.
    EXPECT_EQ(r.dc_offset_max, 0.01);
    EXPECT_EQ(r.error, "kept");
    EXPECT_EQ(r.sample_rate, 44100u);
}

TEST(ReportSelection, UnknownNameOrEmptyListSelectsNothing) {
    // Names match exactly: a different case or a prefix is unknown. One unknown name empties the
    // whole list, and the valid names with it. The list becomes empty rather than absent, so
    // nothing is selected.
    for (const auto& names : std::vector<std::vector<std::string>>{
             {"Loudness"}, {"loud"}, {}, {"spectrum", "nope", "loudness"}}) {
        AnalysisReport r = measured_report();
        r.requested_analyses = names;
        r.apply_selection();
        EXPECT_EQ(r.requested_analyses, std::vector<std::string>{});
        EXPECT_EQ(r.authenticity_verdict.detail, "Authenticity analysis was not requested.");
        EXPECT_FALSE(r.bandwidth_hz || r.integrated_lufs || r.discontinuities);
    }
}

TEST(ReportSelection, ClicksAndDropoutsAreResetSeparately) {
    AnalysisReport r = measured_report();
    r.requested_analyses = std::vector<std::string>{"clicks"};
    r.apply_selection();
    ASSERT_TRUE(r.discontinuities.has_value());
    // With only clicks named, the shared discontinuities record stays present and only the
    // dropouts log is cleared.
    EXPECT_EQ(r.discontinuities->clicks.total, 3u);
    EXPECT_EQ(r.discontinuities->clicks.events.size(), 1u);
    EXPECT_EQ(r.discontinuities->dropouts, EventLog{});

    r = measured_report();
    r.requested_analyses = std::vector<std::string>{"dropouts"};
    r.apply_selection();
    ASSERT_TRUE(r.discontinuities.has_value());
    EXPECT_EQ(r.discontinuities->clicks, EventLog{});
    EXPECT_EQ(r.discontinuities->dropouts.total, 1u);

    r = measured_report();
    r.requested_analyses = std::vector<std::string>{"flac-md5"};
    r.apply_selection();
    // The FLAC MD5 check is a separate analysis from the file MD5 and CRC32, which are reset here.
    EXPECT_EQ(r.flac_md5, FlacMd5Check::match());
    EXPECT_FALSE(r.file_md5 || r.file_crc32 || r.discontinuities);
}

// Each name alone, and all names but that one: the spectrum keeps both bandwidth figures and the
// loudness all three of its results exactly when they are selected.
TEST(ReportSelection, SpectrumAndLoudnessFieldsFollowTheirNames) {
    for (const std::string_view name : analysis_names) {
        const bool spectrum = name == "spectrum";
        const bool loudness = name == "loudness";
        std::vector<std::string> others;
        for (const std::string_view other : analysis_names) {
            if (other != name) others.emplace_back(other);
        }
        for (const bool alone : {true, false}) {
            AnalysisReport r = measured_report();
            r.requested_analyses = alone ? std::vector<std::string>{std::string(name)} : others;
            r.apply_selection();
            // For example, with name "loudness" and alone false, keep_spectrum is (false ==
            // false), so true, because spectrum is among the others. With alone true it is false.
            const bool keep_spectrum = alone == spectrum;
            const bool keep_loudness = alone == loudness;
            EXPECT_EQ(r.bandwidth_hz.has_value(), keep_spectrum) << name << alone;
            EXPECT_EQ(r.bandwidth_fraction.has_value(), keep_spectrum) << name << alone;
            EXPECT_EQ(r.integrated_lufs.has_value(), keep_loudness) << name << alone;
            EXPECT_EQ(r.loudness_range_lu.has_value(), keep_loudness) << name << alone;
            EXPECT_EQ(r.loudness_peaks.has_value(), keep_loudness) << name << alone;
        }
    }
}

}  // namespace
}  // namespace quorvik

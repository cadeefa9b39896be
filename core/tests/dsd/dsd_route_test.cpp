#include "dsd/dsd_route.h"

#include <gtest/gtest.h>

#include "driver.h"
#include "dsd/dsd_ffmpeg.h"
#include "dsd/dsd_fixtures.h"
#include "dsd/spectral.h"
#include "foundation/file_watch.h"
#include "support/report_checks.h"
#include "support/test_support.h"

namespace quorvik {
namespace {

constexpr const char* install_sentence =
    "DSD header verified. Install ffmpeg to enable the content authenticity check.";
constexpr const char* native_sentence =
    "Content blends into the sigma-delta noise shaping with no PCM brick wall \u2014 consistent "
    "with native DSD.";

class DsdRoute : public ::testing::Test {
  protected:
    AnalysisReport run(const std::filesystem::path& path, std::optional<std::string> ffmpeg = {}) {
        AnalysisReport report;
        AnalyzeOptions options;
        options.ffmpeg_path = std::move(ffmpeg);
        analyze_dsd_route(path.string(), options, report, FileWatch::unwatched());
        return report;
    }
    std::filesystem::path write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const auto path = dir_.file(name);
        test::write_bytes(path, bytes);
        return path;
    }
    // A stand-in for ffmpeg that leaves a mark when it is started.
    std::string marking_program() {
        const auto path = dir_.file("ffmpeg");
        test::write_script(path, "touch '" + marker().string() + "'\nexit 1\n");
        return path.string();
    }
    std::filesystem::path marker() const { return dir_.file("started"); }

    test::TempDir dir_;
};

std::vector<uint8_t> dsf_file(test::DsfFields fields = {}) {
    auto bytes = test::dsf_header(fields);
    bytes.insert(bytes.end(), {'d', 'a', 't', 'a', 12, 0, 0, 0, 0, 0, 0, 0});
    return bytes;
}

TEST_F(DsdRoute, DsfWithoutFfmpegVerifiesTheHeaderOnly) {
    test::DsfFields fields;
    fields.sample_count = 2822400 * 3 / 2;
    const auto r = run(write("x.dsf", dsf_file(fields)));
    EXPECT_EQ(r.error, std::nullopt);
    EXPECT_EQ(r.format_label, "DSD64");
    EXPECT_EQ(r.sample_rate, 2822400u);
    EXPECT_EQ(r.channels, 2u);
    EXPECT_EQ(r.duration_s, 1.5);
    EXPECT_EQ(r.authenticity_verdict,
              (AuthenticityVerdict{install_sentence, VerdictStatus::Clean, false, false, false}));
    EXPECT_EQ(r.quality_label, "DSD64 (unverified)");
    EXPECT_EQ(r.bandwidth_hz, std::nullopt);
    EXPECT_FALSE(r.bits_per_sample || r.codec_label || r.lattice_score || r.bitrate_kbps);
}

TEST_F(DsdRoute, DffWithoutFfmpegHasNoDuration) {
    const auto r = run(write("x.dff", test::dff_form({test::dff_sound_prop(5644800, 1)})));
    EXPECT_EQ(r.error, std::nullopt);
    EXPECT_EQ(r.format_label, "DSD128");
    EXPECT_EQ(r.sample_rate, 5644800u);
    EXPECT_EQ(r.channels, 1u);
    EXPECT_EQ(r.duration_s, 0.0);
    EXPECT_EQ(r.authenticity_verdict.detail, install_sentence);
    EXPECT_EQ(r.quality_label, "DSD128 (unverified)");
}

TEST_F(DsdRoute, DstStreamIsNotDecodedEvenWithFfmpeg) {
    const auto path = write("x.dff", test::dff_form({test::dff_sound_prop(2822400, 2, "DST ")}));
    const auto r = run(path, marking_program());
    EXPECT_EQ(r.authenticity_verdict,
              (AuthenticityVerdict{"DST-compressed DFF: header verified; content analysis is not "
                                   "supported for DST streams.",
                                   VerdictStatus::Clean, false, false, false}));
    EXPECT_EQ(r.quality_label, "DSD64 (unverified)");
    EXPECT_FALSE(std::filesystem::exists(marker()));
}

TEST_F(DsdRoute, TheMagicChoosesTheParserNotTheExtension) {
    const auto r = run(write("x.dsf", test::dff_form({test::dff_sound_prop()})));
    EXPECT_EQ(r.error, std::nullopt);
    EXPECT_EQ(r.format_label, "DSD64");
    EXPECT_EQ(r.duration_s, 0.0);    // parsed as DFF, which has no sample count
    EXPECT_TRUE(r.format_mismatch);  // content DFF, extension DSF; the label stays
    EXPECT_FALSE(run(write("y.dff", test::dff_form({test::dff_sound_prop()}))).format_mismatch);
}

TEST_F(DsdRoute, EndsWithTheSelectionOfTheRequestedAnalyses) {
    AnalysisReport report;
    report.requested_analyses = std::vector<std::string>{"spectrum"};
    analyze_dsd_route(write("x.dsf", dsf_file()).string(), AnalyzeOptions{}, report,
                      FileWatch::unwatched());
    EXPECT_EQ(report.authenticity_verdict.detail, "Authenticity analysis was not requested.");
    EXPECT_EQ(report.quality_label, std::nullopt);
    EXPECT_EQ(report.format_label, "DSD64");
}

TEST_F(DsdRoute, BadInputBecomesTheErrorTextAndKeepsTheInitialVerdict) {
    std::vector<uint8_t> wav = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E'};
    wav.resize(44);
    auto past_end = test::dff_form({test::dff_sound_prop()});
    past_end[11] += 1;
    auto cut_dsf = dsf_file();
    cut_dsf.resize(60);
    test::DsfFields two_bits;
    two_bits.bits_per_sample = 2;
    struct Case {
        const char* name;
        std::filesystem::path path;
        std::string error;
    };
    const Case cases[] = {
        {"WAV named .dsf", write("wav.dsf", wav), "decode error: not a DSF/DFF file"},
        {"three bytes", write("short.dsf", {'D', 'S', 'D'}), "io error: unexpected end of file"},
        {"DSF shorter than its header", write("cut.dsf", cut_dsf),
         "io error: unexpected end of file"},
        {"DFF form past the end", write("long.dff", past_end),
         "decode error: truncated DFF header"},
        {"header rejected", write("bits.dsf", dsf_file(two_bits)),
         "decode error: DSF: unexpected bits per sample 2"},
        {"missing file", dir_.file("none.dsf"), "io error: No such file or directory"},
    };
    for (const auto& c : cases) {
        const auto r = run(c.path, marking_program());
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_EQ(r.authenticity_verdict, AuthenticityVerdict{}) << c.name;
        EXPECT_EQ(r.quality_label, std::nullopt) << c.name;
        EXPECT_EQ(r.format_label, "") << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(marker()));
    EXPECT_TRUE(run(dir_.file("wav.dsf")).format_mismatch);  // content WAV, extension DSF
}

TEST_F(DsdRoute, FfmpegFailureIsTheErrorText) {
    const auto r = run(write("x.dsf", dsf_file()), marking_program());
    EXPECT_TRUE(std::filesystem::exists(marker()));
    EXPECT_EQ(r.error, "decode error: ffmpeg could not decode this DSD file");
    EXPECT_EQ(r.authenticity_verdict, AuthenticityVerdict{});
    EXPECT_EQ(r.quality_label, std::nullopt);
    EXPECT_EQ(r.format_label, "DSD64");  // the header facts stay
}

// The ffmpeg program opens the file itself; a file that changes while it reads it is found by
// the analysis's last look at the path.
TEST_F(DsdRoute, AFileChangedWhileFfmpegReadsItIsAnError) {
    const auto path = write("x.dsf", dsf_file());
    const auto ffmpeg = dir_.file("ffmpeg");
    test::write_script(ffmpeg, "printf more >> '" + path.string() + "'\nexit 1\n");
    AnalyzeOptions options;
    options.ffmpeg_path = ffmpeg.string();
    const AnalysisReport r = analyze_file(path.string(), options);
    EXPECT_EQ(r.error, "file changed during analysis");
    EXPECT_EQ(r.format_label, "");
    EXPECT_EQ(r.file_md5, std::nullopt);
}

TEST_F(DsdRoute, EarlierErrorSuppressesTheQualityLabelButNotTheVerdict) {
    AnalysisReport report;
    report.error = "Permission denied";
    analyze_dsd_route(write("x.dsf", dsf_file()).string(), AnalyzeOptions{}, report,
                      FileWatch::unwatched());
    EXPECT_EQ(report.error, "Permission denied");
    EXPECT_EQ(report.authenticity_verdict.detail, install_sentence);
    EXPECT_EQ(report.quality_label, std::nullopt);
}

TEST(DsdCheckVerdict, FlaggedMeansUpsampledOnly) {
    EXPECT_EQ(AuthenticityVerdict::from_dsd_check(true, "x"),
              (AuthenticityVerdict{"x", VerdictStatus::Flagged, false, true, false}));
    EXPECT_EQ(AuthenticityVerdict::from_dsd_check(false, "y"),
              (AuthenticityVerdict{"y", VerdictStatus::Clean, false, false, false}));
}

// Real DSD64 made by a 1-bit modulator, decoded by the system's ffmpeg and measured.
TEST_F(DsdRoute, WideBandModulatedSignalReadsAsNativeDsd) {
    const auto path = dir_.file("native.dsf");
    test::write_dsf(path, test::dsd64_multitone(60000.0, 12));
    const auto r = run(path, "ffmpeg");
    ASSERT_EQ(r.error, std::nullopt) << *r.error;
    EXPECT_EQ(r.authenticity_verdict,
              (AuthenticityVerdict{native_sentence, VerdictStatus::Clean, false, false, false}));
    EXPECT_EQ(r.quality_label, "DSD64");
    EXPECT_EQ(r.format_label, "DSD64");
    EXPECT_EQ(r.sample_rate, 2822400u);
    EXPECT_EQ(r.duration_s, 12.0 * 65536.0 / 2822400.0);  // from the header
    EXPECT_EQ(r.channels, 2u);
    EXPECT_FALSE(r.bits_per_sample || r.effective_bits || r.grid_below_bits_in_use ||
                 r.discontinuities || r.lattice_score || r.codec_label);

    // The measured figures are those of the PCM ffmpeg makes at one eighth of the rate.
    auto stream = decode_dsd_with_ffmpeg("ffmpeg", path.string(), 2, 352800);
    ASSERT_TRUE(stream.has_value());
    const Measurements m = std::move(stream->analyzer).finish(352800, std::nullopt);
    test::expect_measured_figures(r, m);
    EXPECT_EQ(r.mono, m.mono);
    EXPECT_EQ(r.correlation, m.correlation);
    EXPECT_EQ(r.phase_inverted, m.phase_inverted);
    EXPECT_TRUE(m.correlation && m.dc_offsets && m.crest_db);
}

// A DSF file cut short fails its header check, with or without ffmpeg, which is not started.
// One whose sizes match its shorter data but whose sample count is that of the whole file is
// found short by the decode: ffmpeg gives fewer frames than the header declares. The padding
// of the last block is no loss: a count that is not a whole block still passes.
TEST_F(DsdRoute, DsfCutShortIsIncomplete) {
    const auto whole = dir_.file("whole.dsf");
    auto channels = test::dsd64_multitone(20000.0, 2);
    for (auto& bits : channels) bits.resize(bits.size() - 1000);  // the last block is padded
    test::write_dsf(whole, channels);
    const auto r = run(whole, "ffmpeg");
    ASSERT_EQ(r.error, std::nullopt) << *r.error;
    // The header's count, not the padded frames ffmpeg gives.
    EXPECT_EQ(r.duration_s, static_cast<double>(channels.front().size()) / 2822400.0);

    auto bytes = test::read_bytes(whole);
    bytes.resize(bytes.size() - 2 * 4096);  // the last block of both channels
    const auto cut = write("cut.dsf", bytes);
    for (const auto& ffmpeg : {std::optional<std::string>(), std::optional(marking_program())}) {
        const auto c = run(cut, ffmpeg);
        EXPECT_EQ(c.error, "decode error: truncated DSF data");
        EXPECT_EQ(c.authenticity_verdict, AuthenticityVerdict{});
        EXPECT_EQ(c.quality_label, std::nullopt);
    }
    EXPECT_FALSE(std::filesystem::exists(marker()));

    // The data chunk's size (counting its 12-byte header) and the file size, at offsets 84
    // and 12, made those of the shorter file.
    const auto put_le64 = [&](size_t at, uint64_t v) {
        for (int b = 0; b < 8; ++b) bytes[at + std::size_t(b)] = static_cast<uint8_t>(v >> (8 * b));
    };
    put_le64(84, bytes.size() - 80);
    put_le64(12, bytes.size());
    const auto c = run(write("short.dsf", bytes), "ffmpeg");
    EXPECT_EQ(c.error, "decode error: incomplete audio stream");
    EXPECT_EQ(c.quality_label, std::nullopt);
}

TEST_F(DsdRoute, SignalBandLimitedAtTheCdNyquistReadsAsPcmSourced) {
    const auto channels = test::dsd64_multitone(22050.0, 12);
    const std::string prefix =
        "Upsampling: PCM-sourced DSD \u2014 digital brick wall at ~22.05 kHz (";
    const std::string suffix =
        " dB drop). The 1-bit stream was converted from a 44.1 kHz PCM source.";
    for (const char* name : {"pcm.dsf", "pcm.dff"}) {
        const auto path = dir_.file(name);
        if (path.extension() == ".dsf")
            test::write_dsf(path, channels);
        else
            test::write_dff(path, channels);
        const auto r = run(path, "/usr/bin/ffmpeg");
        ASSERT_EQ(r.error, std::nullopt) << name << ": " << *r.error;
        const auto& v = r.authenticity_verdict;
        EXPECT_TRUE(v.detail.starts_with(prefix) && v.detail.ends_with(suffix))
            << name << ": " << v.detail;
        // The drop read over the spectrum of the PCM at 352.8 kHz, bins of rate / (2 (n - 1)).
        auto stream = decode_dsd_with_ffmpeg("ffmpeg", path.string(), 2, 352800);
        ASSERT_TRUE(stream.has_value()) << name;
        const Measurements m = std::move(stream->analyzer).finish(352800, std::nullopt);
        const PcmBrickWall wall =
            detect_pcm_brick_wall(m.spectrum_db, 352800, 2 * (m.spectrum_db.size() - 1));
        EXPECT_EQ(v.detail, format_pcm_sourced_dsd(wall.freq_hz, wall.drop_db)) << name;
        EXPECT_EQ(v.status, VerdictStatus::Flagged) << name;
        EXPECT_TRUE(v.upsampled && !v.upscaled && !v.transcoded) << name;
        EXPECT_EQ(r.quality_label, std::nullopt) << name;
        // DFF carries no sample count: the duration comes from the decoded frames.
        EXPECT_EQ(r.duration_s, 12.0 * 65536.0 / 2822400.0) << name;
    }
}

}  // namespace
}  // namespace quorvik

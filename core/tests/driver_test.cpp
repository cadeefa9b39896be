#include "driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/test_support.h"
#include "ultrasonic.h"

namespace quorvik {
namespace {

TEST(Driver, BitrateRoundsHalvesAwayFromZeroAndClamps) {
    EXPECT_EQ(bitrate_kbps(1000000, 2.0), 4000u);
    EXPECT_EQ(bitrate_kbps(1000000, 0.0), std::nullopt);
    EXPECT_EQ(bitrate_kbps(1000000, -1.0), std::nullopt);
    EXPECT_EQ(bitrate_kbps(1000000, std::numeric_limits<double>::quiet_NaN()), std::nullopt);
    EXPECT_EQ(bitrate_kbps(1000000, 1e-320), std::nullopt);  // infinite rate
    EXPECT_EQ(bitrate_kbps(3125, 10.0), 3u);                 // 2.5 kbit/s
    EXPECT_EQ(bitrate_kbps(4375, 10.0), 4u);                 // 3.5 kbit/s
    EXPECT_EQ(bitrate_kbps(std::numeric_limits<uint64_t>::max(), 1e-6), 4294967295u);
    EXPECT_EQ(bitrate_kbps(0, 5.0), 0u);
}

TEST(Driver, EmptyFileCarriesItsFingerprintsAndTheRouteError) {
    test::TempDir dir;
    const auto path = dir.file("empty.wav");
    test::write_text(path, "");
    const AnalysisReport r = analyze_file(path.string(), AnalyzeOptions{});
    EXPECT_EQ(r.file_md5, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(r.file_crc32, "00000000");
    EXPECT_EQ(r.file_size, 0u);
    EXPECT_TRUE(r.modified_unix_s.has_value());
    ASSERT_TRUE(r.error.has_value());
    EXPECT_TRUE(r.error->starts_with("decode error: ")) << *r.error;
    EXPECT_EQ(r.authenticity_verdict, AuthenticityVerdict{});
    EXPECT_EQ(r.file_name, "empty.wav");
    EXPECT_EQ(r.path_display, path.string());
    EXPECT_FALSE(r.quality_label || r.bitrate_kbps || r.lattice_score || r.flac_md5);
}

TEST(Driver, MissingFileReportsTheMetadataError) {
    const AnalysisReport r = analyze_file("/nonexistent/dir/x.wav", AnalyzeOptions{});
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.file_size, 0u);
    EXPECT_FALSE(r.modified_unix_s || r.file_md5 || r.file_crc32);
}

TEST(Ultrasonic, RiseOfTheUpperBandOverTheLowerOne) {
    // 96 kHz, 4097 bins of 11.72 Hz.
    const auto spectrum = [](float band_a, float band_b) {
        std::vector<float> db(4097, -120.0f);
        const double w = 96000.0 / 8192.0;
        for (size_t i = 0; i < db.size(); ++i) {
            const double hz = static_cast<double>(i) * w;
            if (hz >= 22000.0 && hz <= 30000.0) db[i] = band_a;
            if (hz >= 36000.0) db[i] = band_b;
        }
        return db;
    };
    EXPECT_TRUE(detect_dsd_ultrasonic_rise(spectrum(-100.0f, -60.0f), 96000));
    EXPECT_TRUE(detect_dsd_ultrasonic_rise(spectrum(-75.0f, -60.0f), 96000));  // exactly 15 dB
    EXPECT_FALSE(detect_dsd_ultrasonic_rise(spectrum(-74.0f, -60.0f), 96000));
    EXPECT_FALSE(detect_dsd_ultrasonic_rise(spectrum(-100.0f, -75.0f), 96000));  // not above -75
    EXPECT_FALSE(detect_dsd_ultrasonic_rise(spectrum(-100.0f, -60.0f), 88200));
    EXPECT_FALSE(detect_dsd_ultrasonic_rise(std::vector<float>(15, 0.0f), 192000));
    auto silent_a = spectrum(-100.0f, -60.0f);
    for (size_t i = 1800; i < 2700; ++i) silent_a[i] = -std::numeric_limits<float>::infinity();
    EXPECT_FALSE(detect_dsd_ultrasonic_rise(silent_a, 96000));  // band A has no finite bin
}

TEST(Ultrasonic, BandEdgesAreWholeBinsInclusive) {
    // Band A (22-30 kHz) at -100 dB and band B (36 kHz to 46% of the rate, at most 75 kHz) at
    // -60 dB: the rise is met. One huge value in a band spoils it (+1e30 in A, -1e30 in B); just
    // outside the band it changes nothing.
    struct Edges {
        uint32_t rate;
        size_t a_lo, a_hi, b_lo, b_hi;
    };
    // 96 kHz: bins of 11.72 Hz, B ends at 44160 Hz; 192 kHz: bins of 23.44 Hz, B ends at 75 kHz.
    for (const Edges e :
         {Edges{96000, 1877, 2560, 3072, 3768}, Edges{192000, 938, 1280, 1536, 3200}}) {
        std::vector<float> base(4097, -100.0f);
        for (size_t i = e.b_lo; i <= e.b_hi; ++i) base[i] = -60.0f;
        ASSERT_TRUE(detect_dsd_ultrasonic_rise(base, e.rate)) << e.rate;
        struct Poke {
            size_t bin;
            float value;
            bool met;
        };
        for (const Poke p : {Poke{e.a_lo - 1, 1e30f, true}, Poke{e.a_lo, 1e30f, false},
                             Poke{e.a_hi, 1e30f, false}, Poke{e.a_hi + 1, 1e30f, true},
                             Poke{e.b_lo - 1, -1e30f, true}, Poke{e.b_lo, -1e30f, false},
                             Poke{e.b_hi, -1e30f, false}, Poke{e.b_hi + 1, -1e30f, true}}) {
            std::vector<float> db = base;
            db[p.bin] = p.value;
            EXPECT_EQ(detect_dsd_ultrasonic_rise(db, e.rate), p.met) << e.rate << " bin " << p.bin;
        }
    }
}

TEST(Ultrasonic, LevelLimitsOneFloatStepEitherSide) {
    // One finite bin in each band, so each band's mean is exactly that bin's level.
    struct Row {
        float a, b;
        bool met;
    };
    const float ninf = -std::numeric_limits<float>::infinity();
    for (const Row r :
         {Row{-15.0f, 0.0f, true}, Row{-std::nextafter(15.0f, 0.0f), 0.0f, false},
          Row{-100.0f, std::nextafter(-75.0f, 0.0f), true}, Row{-100.0f, -75.0f, false}}) {
        std::vector<float> db(4097, ninf);
        db[2000] = r.a;  // 23.4 kHz
        db[3400] = r.b;  // 39.8 kHz
        EXPECT_EQ(detect_dsd_ultrasonic_rise(db, 96000), r.met) << r.a << " " << r.b;
    }
}

TEST(Ultrasonic, BandsNeedMoreThanFourBins) {
    // Short spectra at 96 kHz: with 22 bins (2286 Hz each) band A spans bins 9 to 13; with 23
    // bins (2182 Hz each) it spans bins 10 to 13, too few.
    struct Row {
        size_t n;
        bool met;
    };
    for (const Row r : {Row{22, true}, Row{23, false}}) {
        const double w = 96000.0 / (2.0 * static_cast<double>(r.n - 1));
        std::vector<float> db(r.n, -60.0f);
        for (size_t i = 0; i < r.n; ++i) {
            const double hz = static_cast<double>(i) * w;
            if (hz >= 22000.0 && hz <= 30000.0) db[i] = -100.0f;
        }
        EXPECT_EQ(detect_dsd_ultrasonic_rise(db, 96000), r.met) << r.n;
    }
}

}  // namespace
}  // namespace quorvik

namespace quorvik {
namespace {

class DriverFiles : public testing::Test {
  protected:
    // A FLAC file made by sox from white noise.
    std::filesystem::path make_flac(const std::string& name, int bits, double seconds = 1.0) {
        const auto path = dir_.file(name);
        const std::string command = "sox -R -q -r 44100 -c 2 -n -b " + std::to_string(bits) +
                                    " -t flac " + test::shell_quote(path.string()) + " synth " +
                                    std::to_string(seconds) + " whitenoise vol 0.5";
        EXPECT_EQ(test::run_tool(command), 0) << command;
        return path;
    }

    test::TempDir dir_;
};

TEST_F(DriverFiles, FlacExtensionInAnyCaseTakesTheFlacRoute) {
    const auto path = make_flac("track.FLAC", 16);
    const AnalysisReport r = analyze_file(path.string(), AnalyzeOptions{});
    EXPECT_FALSE(r.error.has_value()) << *r.error;
    EXPECT_EQ(r.flac_md5, FlacMd5Check::match());
    EXPECT_EQ(r.format_label, "FLAC");
    EXPECT_EQ(r.sample_rate, 44100u);
    EXPECT_EQ(r.channels, 2u);
    EXPECT_EQ(r.bits_per_sample, 16u);
    EXPECT_DOUBLE_EQ(r.duration_s, 1.0);
    EXPECT_FALSE(r.codec_label.has_value());
    EXPECT_EQ(r.bitrate_kbps, bitrate_kbps(r.file_size, 1.0));
    EXPECT_FALSE(r.quality_label.has_value());  // 16-bit 44.1 kHz is not high resolution
}

TEST_F(DriverFiles, NamesWithoutAnExtensionTakeTheGeneralRoute) {
    for (const char* name : {".flac", "track."}) {
        const auto source = make_flac("source.flac", 16);
        const auto path = dir_.file(name);
        std::filesystem::rename(source, path);
        const AnalysisReport r = analyze_file(path.string(), AnalyzeOptions{});
        EXPECT_FALSE(r.flac_md5.has_value()) << name;
        // The general route analysed the whole file: a failed route would leave an error and the
        // initial verdict.
        EXPECT_FALSE(r.error.has_value()) << name << ": " << *r.error;
        EXPECT_EQ(r.sample_rate, 44100u) << name;
        EXPECT_EQ(r.channels, 2u) << name;
        EXPECT_EQ(r.bits_per_sample, 16u) << name;
        EXPECT_DOUBLE_EQ(r.duration_s, 1.0) << name;
        EXPECT_EQ(r.effective_bits, 16u) << name;
        EXPECT_TRUE(r.integrated_lufs.has_value()) << name;
        EXPECT_EQ(r.authenticity_verdict.status, VerdictStatus::Clean) << name;
        EXPECT_TRUE(r.lattice_score.has_value()) << name;
    }
}

TEST_F(DriverFiles, VerifyOffLeavesTheMd5NotChecked) {
    const auto path = make_flac("a.flac", 16);
    const AnalysisReport r = analyze_file(
        path.string(), AnalyzeOptions{.ffmpeg_path = std::nullopt, .verify_flac_md5 = false});
    EXPECT_EQ(r.flac_md5, FlacMd5Check::not_checked());
}

TEST_F(DriverFiles, FailedFlacRouteIsKeptAndTheGeneralRouteDecides) {
    const auto path = make_flac("cut.flac", 16, 2.0);
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
    const AnalysisReport r = analyze_file(path.string(), AnalyzeOptions{});
    ASSERT_TRUE(r.flac_md5.has_value());
    EXPECT_EQ(r.flac_md5->kind(), FlacMd5Check::Kind::FlacRouteFailed);
    EXPECT_EQ(r.flac_md5->failure_text(), "decode error: incomplete audio stream");
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.authenticity_verdict, AuthenticityVerdict{});
    EXPECT_FALSE(r.bitrate_kbps || r.quality_label || r.lattice_score);
}

TEST_F(DriverFiles, Clean24BitFileIsHighResolution) {
    const auto path = make_flac("hires.flac", 24);
    const AnalysisReport r = analyze_file(path.string(), AnalyzeOptions{});
    EXPECT_FALSE(r.error.has_value()) << *r.error;
    EXPECT_EQ(r.authenticity_verdict.status, VerdictStatus::Clean) << r.authenticity_verdict.detail;
    EXPECT_EQ(r.quality_label, "Hi-Res");
}

}  // namespace
}  // namespace quorvik

#include "driver.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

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
    EXPECT_EQ(bitrate_kbps(3125, 10.0), 3u);                    // 2.5 kbit/s
    EXPECT_EQ(bitrate_kbps(4375, 10.0), 4u);                    // 3.5 kbit/s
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
    EXPECT_TRUE(detect_dsd_ultrasonic_rise(spectrum(-75.0f, -60.0f), 96000));   // exactly 15 dB
    EXPECT_FALSE(detect_dsd_ultrasonic_rise(spectrum(-74.0f, -60.0f), 96000));
    EXPECT_FALSE(detect_dsd_ultrasonic_rise(spectrum(-100.0f, -75.0f), 96000));  // not above -75
    EXPECT_FALSE(detect_dsd_ultrasonic_rise(spectrum(-100.0f, -60.0f), 88200));
    EXPECT_FALSE(detect_dsd_ultrasonic_rise(std::vector<float>(15, 0.0f), 192000));
    auto silent_a = spectrum(-100.0f, -60.0f);
    for (size_t i = 1800; i < 2700; ++i) silent_a[i] = -std::numeric_limits<float>::infinity();
    EXPECT_FALSE(detect_dsd_ultrasonic_rise(silent_a, 96000));  // band A has no finite bin
}

}  // namespace
}  // namespace quorvik

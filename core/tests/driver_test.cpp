#include "driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include "decode/flac.h"
#include "decode/general_route.h"
#include "foundation/file_facts.h"
#include "foundation/file_watch.h"
#include "support/damaged_streams.h"
#include "support/fake_lattice_search.h"
#include "support/report_checks.h"
#include "support/test_support.h"
#include "transcode/codec_lattice.h"
#include "ultrasonic.h"
#include "verdict.h"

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

// Bytes that are no frame between the first two frames: libFLAC loses sync over them and the
// FLAC route fails there, after it started the lattice search. The general route, whose decoder
// skips them, would start the same search: it takes up the one under way, measures the file and
// the report carries the search's score, the score a search of the general route's own gives.
TEST_F(DriverFiles, FailedFlacRouteHandsItsLatticeSearchOn) {
    const auto wav = dir_.file("source.wav");
    ASSERT_EQ(test::run_tool("sox -R -q -r 44100 -c 2 -n -b 16 " + test::shell_quote(wav.string()) +
                             " synth 2 whitenoise vol 0.5"),
              0);
    const auto path = dir_.file("lost-sync.flac");
    test::write_flac_with_bytes_between_frames(wav, path);

    test::FakeLatticeSearch fake(false);
    const AnalysisReport r = detail::analyze_file(path.string(), AnalyzeOptions{}, fake.search());
    ASSERT_TRUE(r.flac_md5.has_value());
    EXPECT_EQ(r.flac_md5->kind(), FlacMd5Check::Kind::FlacRouteFailed);
    EXPECT_EQ(r.flac_md5->failure_text(),
              "decode error: flac decode error: FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC");
    const auto runs = fake.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].codec_label, std::nullopt);  // the FLAC route's
    EXPECT_EQ(runs[0].sample_rate, 44100u);
    EXPECT_FALSE(runs[0].stopped);
    ASSERT_FALSE(r.error.has_value()) << *r.error;
    EXPECT_EQ(r.codec_label, "FLAC");
    EXPECT_DOUBLE_EQ(r.duration_s, 2.0);
    EXPECT_EQ(r.lattice_score,
              static_cast<float>(test::FakeLatticeSearch::answer(0, 44100)->score));

    const AnalysisReport real = analyze_file(path.string(), AnalyzeOptions{});
    ASSERT_FALSE(real.error.has_value()) << *real.error;
    const LatticeOutcome own =
        search_codec_lattice(path.string(), real.codec_label, 44100, FileWatch::unwatched());
    ASSERT_TRUE(own.has_value()) << own.error().to_string();
    EXPECT_EQ(real.lattice_score, static_cast<float>(own->score));
}

// A file grown, cut, renamed over, rewritten in place or removed while it is analysed (here by
// the lattice search, which a route starts once it has read the stream's header, and whose end
// the analysis waits for) ends the analysis with one error; nothing measured of it is reported.
// Rewritten within the same second and at the same size, the file tells its change by the
// nanoseconds of its modification time alone; removed, only by the last look at the path, as
// no open finds a file there to compare.
TEST_F(DriverFiles, AFileChangedDuringTheAnalysisIsAnError) {
    const auto flac = make_flac("noise.flac", 16, 2.0);
    const auto wav = dir_.file("noise.wav");
    ASSERT_EQ(test::run_tool("sox -R -q " + test::shell_quote(flac.string()) + " " +
                             test::shell_quote(wav.string())),
              0);
    using Change = std::function<void(const std::filesystem::path&)>;
    const std::vector<std::pair<const char*, Change>> changes = {
        {"grown",
         [](const auto& p) {
             auto bytes = test::read_bytes(p);
             bytes.resize(bytes.size() + 4096);
             test::write_bytes(p, bytes);
         }},
        {"cut",
         [](const auto& p) { std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2); }},
        {"renamed over",
         [](const auto& p) {
             const auto copy = p.parent_path() / "copy";
             std::filesystem::copy_file(p, copy);
             std::filesystem::rename(copy, p);
         }},
        {"rewritten in place, the same size within the same second",
         [](const auto& p) {
             const FileIdentity before = *identity_of_path(p.string());
             const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             const std::vector<uint8_t> zeros(before.size / 2);
             const auto at = static_cast<off_t>(before.size - zeros.size());
             EXPECT_EQ(::pwrite(fd, zeros.data(), zeros.size(), at),
                       static_cast<ssize_t>(zeros.size()));
             ::close(fd);
             const timespec times[2] = {{0, UTIME_OMIT},
                                        {before.modified_s, before.modified_ns ^ 1}};
             ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
             FileIdentity after = *identity_of_path(p.string());
             ASSERT_NE(after.modified_ns, before.modified_ns);
             after.modified_ns = before.modified_ns;
             ASSERT_EQ(after, before);
         }},
        {"removed", [](const auto& p) { std::filesystem::remove(p); }},
    };
    for (const auto& original : {flac, wav}) {
        for (const auto& [name, change] : changes) {
            SCOPED_TRACE(original.extension().string() + " " + name);
            const auto path = dir_.file(std::string("changed") + original.extension().string());
            std::filesystem::copy_file(original, path,
                                       std::filesystem::copy_options::overwrite_existing);
            const LatticeSearch search = [&](const std::string& file,
                                             const std::optional<std::string>&,
                                             uint32_t sample_rate, std::stop_token,
                                             const FileWatch&) -> std::optional<LatticeOutcome> {
                change(file);
                return test::FakeLatticeSearch::answer(0, sample_rate);
            };
            const AnalysisReport r = detail::analyze_file(path.string(), AnalyzeOptions{}, search);
            EXPECT_EQ(r.error, "file changed during analysis");
            EXPECT_EQ(r.path_display, path.string());
            EXPECT_EQ(r.file_name, path.filename().string());
            EXPECT_EQ(r.file_md5, std::nullopt);
            EXPECT_EQ(r.file_size, 0u);
            EXPECT_EQ(r.sample_rate, 0u);
            EXPECT_EQ(r.lattice_score, std::nullopt);
            EXPECT_EQ(r.flac_md5, std::nullopt);
            EXPECT_EQ(r.authenticity_verdict, AuthenticityVerdict{});
        }
    }
}

// A cut file fails both routes: no route takes the search they started, so it is stopped
// rather than waited for.
TEST_F(DriverFiles, SearchThatNoRouteTakesIsStopped) {
    const auto path = make_flac("cut.flac", 16, 2.0);
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
    test::FakeLatticeSearch fake(true);  // holds the search until it is stopped
    const AnalysisReport r = detail::analyze_file(path.string(), AnalyzeOptions{}, fake.search());
    ASSERT_TRUE(r.error.has_value());
    const auto runs = fake.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].stopped);
}

// The FLAC route rejects the damaged frame; the general route, which checks frame CRCs too,
// then fails on it as well, and its error is the report's.
TEST_F(DriverFiles, DamagedFlacFrameFailsBothRoutes) {
    const auto wav = dir_.file("source.wav");
    ASSERT_EQ(test::run_tool("sox -R -q -r 44100 -c 2 -n -b 16 " + test::shell_quote(wav.string()) +
                             " synth 2 whitenoise vol 0.5"),
              0);
    const auto path = dir_.file("damaged.flac");
    test::write_flac_with_damaged_frame(wav, path);
    const AnalysisReport r = analyze_file(path.string(), AnalyzeOptions{});
    ASSERT_TRUE(r.flac_md5.has_value());
    EXPECT_EQ(r.flac_md5->kind(), FlacMd5Check::Kind::FlacRouteFailed);
    const std::string prefix =
        "decode error: flac decode error: FLAC__STREAM_DECODER_ERROR_STATUS_";
    EXPECT_EQ(r.flac_md5->failure_text().substr(0, prefix.size()), prefix)
        << r.flac_md5->failure_text();
    EXPECT_EQ(r.error, "decode error: decode error: Invalid data found when processing input");
    EXPECT_EQ(r.authenticity_verdict, AuthenticityVerdict{});
    EXPECT_FALSE(r.bitrate_kbps || r.quality_label || r.lattice_score);
}

// A STREAMINFO that misstates the frames of a 16-bit 44.1 kHz file fails the FLAC route as a
// damaged stream, and the file cannot pass for high-resolution audio. FFmpeg rejects frames
// of another bit depth too, so nothing is measured on a wrong scale; it takes the frames' own
// rate, and measures the file as what it is.
TEST_F(DriverFiles, FlacWhoseStreamInfoMisstatesTheFramesFailsTheFlacRoute) {
    const auto wav = dir_.file("source.wav");
    ASSERT_EQ(test::run_tool("sox -R -q -r 44100 -c 2 -n -b 16 " + test::shell_quote(wav.string()) +
                             " synth 2 whitenoise vol 0.5"),
              0);
    const std::string rejected =
        "decode error: decode error: Invalid data found when processing input";
    struct Case {
        const char* name;
        test::DeclaredFlacFormat declared;
        const char* flac_failure;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"24 bits",
         {.bits_per_sample = 24, .sample_rate = std::nullopt},
         "decode error: FLAC bits per sample changed during decoding",
         rejected},
        {"8 bits",
         {.bits_per_sample = 8, .sample_rate = std::nullopt},
         "decode error: FLAC bits per sample changed during decoding",
         rejected},
        {"96 kHz",
         {.bits_per_sample = std::nullopt, .sample_rate = 96000},
         "decode error: FLAC sample rate changed during decoding",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir_.file("declared.flac");
        test::write_flac_declaring(wav, path, c.declared);
        const AnalysisReport r = analyze_file(path.string(), AnalyzeOptions{});
        ASSERT_TRUE(r.flac_md5.has_value());
        EXPECT_EQ(r.flac_md5->kind(), FlacMd5Check::Kind::FlacRouteFailed);
        EXPECT_EQ(r.flac_md5->failure_text(), c.flac_failure);
        EXPECT_EQ(r.error, c.error);
        EXPECT_FALSE(r.quality_label.has_value()) << *r.quality_label;
        if (c.error) {
            EXPECT_EQ(r.authenticity_verdict, AuthenticityVerdict{});
            EXPECT_EQ(r.bits_per_sample, std::nullopt);
            EXPECT_EQ(r.true_peak, 0.0f);
            EXPECT_FALSE(r.bitrate_kbps || r.lattice_score);
        } else {
            EXPECT_EQ(r.sample_rate, 44100u);
            EXPECT_EQ(r.bits_per_sample, 16u);
            EXPECT_DOUBLE_EQ(r.duration_s, 2.0);
            EXPECT_EQ(r.authenticity_verdict.status, VerdictStatus::Clean)
                << r.authenticity_verdict.detail;
            EXPECT_TRUE(r.lattice_score.has_value());
        }
    }
}

TEST_F(DriverFiles, Clean24BitFileIsHighResolution) {
    const auto path = make_flac("hires.flac", 24);
    const AnalysisReport r = analyze_file(path.string(), AnalyzeOptions{});
    EXPECT_FALSE(r.error.has_value()) << *r.error;
    EXPECT_EQ(r.authenticity_verdict.status, VerdictStatus::Clean) << r.authenticity_verdict.detail;
    EXPECT_EQ(r.quality_label, "Hi-Res");
}

// 16-bit audio is high resolution only above 48 kHz: one hertz over is.
TEST_F(DriverFiles, SixteenBitsOneHertzOver48kHzIsHighResolution) {
    const auto path = dir_.file("r48001.flac");
    const std::string command = "sox -R -q -r 48001 -c 2 -n -b 16 -t flac " +
                                test::shell_quote(path.string()) + " synth 1 whitenoise vol 0.5";
    ASSERT_EQ(test::run_tool(command), 0) << command;
    const AnalysisReport r = analyze_file(path.string(), AnalyzeOptions{});
    EXPECT_FALSE(r.error.has_value()) << *r.error;
    EXPECT_EQ(r.sample_rate, 48001u);
    EXPECT_EQ(r.authenticity_verdict.status, VerdictStatus::Clean) << r.authenticity_verdict.detail;
    EXPECT_EQ(r.quality_label, "Hi-Res");
}

}  // namespace
}  // namespace quorvik

namespace quorvik {
namespace {

// The size and the whole seconds of the last-write time; a time before 1970 gives none.
TEST(DriverMetadata, SizeAndModificationTimeOfTheFile) {
    test::TempDir dir;
    const auto path = dir.file("x.wav");
    test::write_text(path, "0123456789");
    struct Case {
        timespec time;
        std::optional<uint64_t> expected;
    };
    const Case cases[] = {
        {{1500000000, 999999999}, 1500000000u},
        {{0, 0}, 0u},
        {{-1, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        const timespec times[2] = {c.time, c.time};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        const AnalysisReport r = analyze_file(path.string(), AnalyzeOptions{});
        EXPECT_EQ(r.modified_unix_s, c.expected) << c.time.tv_sec;
        EXPECT_EQ(r.file_size, 10u);
    }
}

struct RouteCase {
    const char* file;
    std::optional<std::string> quality_label;
    bool format_mismatch;
    std::string format_label;
    std::array<bool, 3> upscaled_upsampled_transcoded;
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.file; }

// The test's name: the file name with its dot turned into an underscore.
std::string route_case_name(const testing::TestParamInfo<RouteCase>& info) {
    std::string name = info.param.file;
    for (char& c : name) {
        if (c == '.') c = '_';
    }
    return name;
}

// Stereo, mono-in-stereo, inverted, three-channel, 48 and 96 kHz, lossy and misnamed files,
// made once per test run; their folder.
const std::filesystem::path& route_fixtures() {
    static const std::filesystem::path dir = [] {
        const std::vector<std::string> commands = {
            // Loud pink noise that clips in runs, with a DC offset.
            "sox -R -q -r 44100 -c 1 -n -b 16 m.wav synth 2 pinknoise gain 9 dcshift 0.02",
            "sox -R m.wav inv.flac remix 1 1v-1",
            "sox -R m.wav same.wav remix 1 1",
            "sox -R -q -r 44100 -c 3 -n -b 16 three.wav synth 1 pinknoise pinknoise pinknoise",
            "sox -R -q -r 48000 -c 2 -n -b 16 r48.wav synth 1 pinknoise gain -6",
            "sox -R -q -r 96000 -c 2 -n -b 24 rise.flac synth 2 whitenoise gain -6 sinc 37000",
            "cp same.wav wav.mp3",
            "sox -R -q -r 96000 -c 2 -n -b 24 n96.wav synth 2 pinknoise gain -6",
            "ffmpeg -nostdin -v error -y -i n96.wav -c:a aac -b:a 320k -cutoff 40000 aac96.m4a",
            // High-resolution containers whose verdict flags one finding each.
            "sox -R same.wav -b 24 pad24.wav",
            "sox -R -q -r 44100 -c 2 -n -b 24 s24.wav synth 2 pinknoise gain -6",
            "sox -R -D s24.wav -r 96000 -b 24 up96.flac rate -v",
            "ffmpeg -nostdin -v error -y -i s24.wav -c:a libmp3lame -b:a 128k t.mp3",
            "ffmpeg -nostdin -v error -y -i t.mp3 -c:a pcm_s24le tr24.wav",
            "sox -R grid.wav grid.flac",
        };
        // Samples on a grid of 1024 steps with residuals of one step: 14 bits in 24.
        const auto grid = [](const std::filesystem::path& at) {
            std::vector<int32_t> samples(44100);
            for (size_t i = 0; i < samples.size(); ++i) {
                samples[i] =
                    1024 * static_cast<int32_t>(i % 65) + static_cast<int32_t>((i / 65) % 3) - 1;
            }
            test::write_wav_pcm(at / "grid.wav", 44100, 1, 24, samples);
        };
        return test::shared_fixtures(commands, grid);
    }();
    return dir;
}

class DriverRoutes : public testing::TestWithParam<RouteCase> {
  protected:
    void SetUp() override { ASSERT_FALSE(route_fixtures().empty()); }
};

// Every field the driver moves into the report holds what the route's own stream measured:
// the stream's facts, the measurements, the lattice score and the verdict built from them.
TEST_P(DriverRoutes, ReportHoldsWhatTheRouteMeasured) {
    const RouteCase& c = GetParam();
    const std::string path = (route_fixtures() / c.file).string();
    auto decoded = [&]() -> std::expected<DecodedStream, DecodeError> {
        if (!path.ends_with(".flac")) return decode_general_route(path, {}, FileWatch::unwatched());
        auto flac = decode_flac_route(path, true, FileWatch::unwatched());
        if (!flac) return std::unexpected(flac.error());
        return std::move(flac->stream);
    }();
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    DecodedStream& s = *decoded;
    const LatticeOutcome outcome =
        search_codec_lattice(path, s.codec_label, s.sample_rate, FileWatch::unwatched());
    const Measurements m = std::move(s.analyzer).finish(s.sample_rate, s.bits_per_sample);

    const AnalysisReport r = analyze_file(path, AnalyzeOptions{});
    ASSERT_FALSE(r.error.has_value()) << *r.error;
    EXPECT_EQ(r.format_label, c.format_label);
    EXPECT_EQ(r.format_mismatch, c.format_mismatch);
    EXPECT_EQ(r.quality_label, c.quality_label);
    EXPECT_EQ(r.codec_label, s.codec_label);
    EXPECT_EQ(r.sample_rate, s.sample_rate);
    EXPECT_EQ(r.channels, s.channels);
    EXPECT_EQ(r.bits_per_sample, s.bits_per_sample);
    EXPECT_EQ(r.duration_s, s.duration_s);
    EXPECT_EQ(r.file_size, std::filesystem::file_size(path));
    EXPECT_EQ(r.bitrate_kbps, bitrate_kbps(std::filesystem::file_size(path), s.duration_s));
    EXPECT_EQ(r.flac_md5.has_value(), path.ends_with(".flac"));

    test::expect_measured_figures(r, m);
    EXPECT_EQ(r.discontinuities, m.discontinuities);
    EXPECT_EQ(r.grid_below_bits_in_use, m.grid_below_bits_in_use);
    EXPECT_EQ(r.bits_in_use, m.bits_in_use);
    // Mono concerns channels 1 and 2; correlation and inversion only a stereo pair.
    EXPECT_EQ(r.mono, s.channels >= 2 ? std::optional(m.mono) : std::nullopt);
    EXPECT_EQ(r.correlation, s.channels == 2 ? m.correlation : std::nullopt);
    EXPECT_EQ(r.phase_inverted,
              s.channels == 2 && m.correlation ? std::optional(m.phase_inverted) : std::nullopt);
    EXPECT_EQ(r.effective_bits, s.bits_per_sample ? m.effective_bits : std::nullopt);
    EXPECT_EQ(r.lattice_score,
              outcome ? std::optional(static_cast<float>(outcome->score)) : std::nullopt);
    EXPECT_EQ(r.authenticity_verdict,
              build_pcm_verdict(m, s.bits_per_sample, s.sample_rate, outcome));
    const auto& v = r.authenticity_verdict;
    EXPECT_EQ((std::array{v.upscaled, v.upsampled, v.transcoded}), c.upscaled_upsampled_transcoded)
        << v.detail;
}

INSTANTIATE_TEST_SUITE_P(
    Files, DriverRoutes,
    testing::Values(RouteCase{"inv.flac", std::nullopt, false, "FLAC", {}},
                    RouteCase{"same.wav", std::nullopt, false, "WAV", {}},
                    RouteCase{"three.wav", std::nullopt, false, "WAV", {}},
                    // 16 bits at 48 kHz is not high resolution.
                    RouteCase{"r48.wav", std::nullopt, false, "WAV", {}},
                    RouteCase{"rise.flac", "Hi-Res (DSD source)", false, "FLAC", {}},
                    RouteCase{"s24.wav", "Hi-Res", false, "WAV", {}},
                    // The content names the container.
                    RouteCase{"wav.mp3", std::nullopt, true, "WAV", {}},
                    // High rates, but a lossy codec or a finding.
                    RouteCase{"aac96.m4a", std::nullopt, false, "AAC/MP4", {}},
                    RouteCase{"pad24.wav", std::nullopt, false, "WAV", {true, false, false}},
                    RouteCase{"up96.flac", std::nullopt, false, "FLAC", {false, true, false}},
                    RouteCase{"tr24.wav", std::nullopt, false, "WAV", {false, false, true}},
                    RouteCase{"grid.flac", std::nullopt, false, "FLAC", {true, false, true}}),
    route_case_name);

// The fixtures show what a dropped or swapped copy would hide otherwise.
TEST(DriverRouteFixtures, TellNeighbouringFieldsApart) {
    ASSERT_FALSE(route_fixtures().empty());
    auto flac = decode_flac_route(route_fixtures() / "inv.flac", true, FileWatch::unwatched());
    ASSERT_TRUE(flac.has_value());
    const Measurements m = std::move(flac->stream.analyzer).finish(44100, 16);
    EXPECT_GT(m.clip_events, 0u);
    EXPECT_GT(m.clipped_samples, m.clip_events);
    EXPECT_NE(m.sample_peak, m.true_peak);
    EXPECT_NE(m.integrated_lufs, m.loudness_range_lu);
    EXPECT_TRUE(m.phase_inverted);
    EXPECT_FALSE(m.mono);
    ASSERT_TRUE(m.dc_offsets.has_value());
    EXPECT_NE(m.dc_offset_max, 0.0);
    EXPECT_EQ(m.balance.state, StereoBalance::State::Measured);

    auto same =
        decode_general_route((route_fixtures() / "same.wav").string(), {}, FileWatch::unwatched());
    ASSERT_TRUE(same.has_value());
    EXPECT_TRUE(std::move(same->analyzer).finish(44100, 16).mono);

    auto grid = decode_flac_route(route_fixtures() / "grid.flac", true, FileWatch::unwatched());
    ASSERT_TRUE(grid.has_value());
    const Measurements g = std::move(grid->stream.analyzer).finish(44100, 24);
    EXPECT_EQ(g.grid_below_bits_in_use, true);
    EXPECT_NE(g.effective_bits, g.bits_in_use);
}

}  // namespace
}  // namespace quorvik

// Prints every field of the report `analyze_file` builds, floating-point values in hexadecimal,
// so that two builds can be compared bit for bit on the same files:
//   report_dump [--ffmpeg PATH] FILE...
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "driver.h"

namespace {

using quorvik::AnalysisReport;

// Each overload prints one or more "name=value" lines; a string is written byte for byte with no
// escaping.
void put(const char* name, const std::string& value) {
    std::printf("%s=%s\n", name, value.c_str());
}
// %a prints the exact binary value in hexadecimal, e.g. 0.5 as 0x1p-1, so the text differs between
// builds only when the bits do.
void put(const char* name, double value) { std::printf("%s=%a\n", name, value); }
// Widening float to double is exact, so the float's bits survive in the hexadecimal output.
void put(const char* name, float value) {
    std::printf("%s=%a\n", name, static_cast<double>(value));
}
void put(const char* name, bool value) { std::printf("%s=%d\n", name, value ? 1 : 0); }
void put(const char* name, int32_t value) { std::printf("%s=%d\n", name, value); }
void put(const char* name, uint32_t value) { std::printf("%s=%u\n", name, value); }
// The cast matches %llu whatever type uint64_t is on the platform.
void put(const char* name, uint64_t value) {
    std::printf("%s=%llu\n", name, static_cast<unsigned long long>(value));
}

// Elements are space-separated inside brackets; an empty vector prints "name=[ ]".
void put(const char* name, const std::vector<double>& values) {
    std::printf("%s=[", name);
    for (double v : values) std::printf(" %a", v);
    std::printf(" ]\n");
}
void put(const char* name, const std::vector<std::string>& values) {
    std::printf("%s=[", name);
    for (const auto& v : values) std::printf(" %s", v.c_str());
    std::printf(" ]\n");
}

// Fields appear in a fixed order inside the braces; the two float correlations are widened for %a.
void put(const char* name, const quorvik::BandPhaseStats& s) {
    std::printf("%s={%llu %a %a %llu %a %a}\n", name, static_cast<unsigned long long>(s.measured),
                s.min_time_s, s.share_le_minus_half, static_cast<unsigned long long>(s.frames),
                static_cast<double>(s.correlation), static_cast<double>(s.min_correlation));
}

// The overall stats come first under the plain name, then each band's range line followed by its
// stats under that same name, then the FFT window settings.
void put(const char* name, const quorvik::PhaseSummary& p) {
    put(name, p.overall);
    for (const auto& band : p.bands) {
        std::printf("%s.band=%a..%a\n", name, band.low_hz, band.high_hz);
        put(name, band.stats);
    }
    std::printf("%s.window=%a hop=%a frames=%llu\n", name, p.window_s, p.hop_s,
                static_cast<unsigned long long>(p.fft_frames));
}

void put(const char* name, const quorvik::WindowPeak& w) {
    std::printf("%s={%a %a}\n", name, w.start_s, static_cast<double>(w.lufs));
}

// Declared ahead of the optional template so that its unqualified put call, looked up where the
// template is defined, can reach these overloads.
void put(const char* name, const quorvik::LoudnessPeaks& p);
void put(const char* name, const quorvik::EventLog& log);
void put(const char* name, const quorvik::DiscontinuitySummary& d);
void put(const char* name, const quorvik::HfStereoSummary& h);
void put(const char* name, const quorvik::FlacMd5Check& c);

// An empty optional prints "<absent>", so absence cannot be mistaken for a zero value.
template <typename T>
void put(const char* name, const std::optional<T>& value) {
    if (value) {
        put(name, *value);
    } else {
        std::printf("%s=<absent>\n", name);
    }
}

// Sub-fields get suffixed names, e.g. "loudness_peaks.momentary".
void put(const char* name, const quorvik::LoudnessPeaks& p) {
    std::string n(name);
    put((n + ".momentary").c_str(), p.momentary);
    put((n + ".short_term").c_str(), p.short_term);
}

// The total line comes first, then one line per listed event with start, duration and channel.
void put(const char* name, const quorvik::EventLog& log) {
    std::printf("%s.total=%llu\n", name, static_cast<unsigned long long>(log.total));
    for (const auto& e : log.events) {
        std::printf("%s.event={%a %a %u}\n", name, e.start_s, e.duration_s,
                    static_cast<unsigned>(e.channel));
    }
}

void put(const char* name, const quorvik::DiscontinuitySummary& d) {
    std::string n(name);
    put((n + ".clicks").c_str(), d.clicks);
    put((n + ".dropouts").c_str(), d.dropouts);
}

void put(const char* name, const quorvik::HfStereoSummary& h) {
    std::printf("%s={%a %a %a %d}\n", name, static_cast<double>(h.high_ratio_db),
                static_cast<double>(h.mid_ratio_db), static_cast<double>(h.suspicious_share),
                h.flagged ? 1 : 0);
}

// The kind is printed as its integer value, followed by the failure text.
void put(const char* name, const quorvik::FlacMd5Check& c) {
    std::printf("%s=%d %s\n", name, static_cast<int>(c.kind()), c.failure_text().c_str());
}

// One line per report field in a fixed order, so two builds' dumps of the same file can be
// compared line by line; reordering or adding lines breaks comparison with older dumps.
void dump(const AnalysisReport& r) {
    put("modified_unix_s", r.modified_unix_s);
    put("bandwidth_hz", r.bandwidth_hz);
    put("bandwidth_fraction", r.bandwidth_fraction);
    put("phase", r.phase);
    put("loudness_peaks", r.loudness_peaks);
    put("path_display", r.path_display);
    put("file_name", r.file_name);
    put("format_label", r.format_label);
    put("verdict.detail", r.authenticity_verdict.detail);
    // The status is printed as its text, not its number.
    put("verdict.status", std::string(quorvik::status_text(r.authenticity_verdict.status)));
    put("verdict.upscaled", r.authenticity_verdict.upscaled);
    put("verdict.upsampled", r.authenticity_verdict.upsampled);
    put("verdict.transcoded", r.authenticity_verdict.transcoded);
    put("requested_analyses", r.requested_analyses);
    put("codec_label", r.codec_label);
    put("dc_offsets", r.dc_offsets);
    put("dc_offset_max", r.dc_offset_max);
    put("quality_label", r.quality_label);
    put("discontinuities", r.discontinuities);
    put("file_md5", r.file_md5);
    put("file_crc32", r.file_crc32);
    put("error", r.error);
    put("flac_md5", r.flac_md5);
    put("bits_per_sample", r.bits_per_sample);
    put("bitrate_kbps", r.bitrate_kbps);
    put("effective_bits", r.effective_bits);
    put("lattice_score", r.lattice_score);
    put("correlation", r.correlation);
    put("crest_db", r.crest_db);
    put("integrated_lufs", r.integrated_lufs);
    put("loudness_range_lu", r.loudness_range_lu);
    // The balance state is printed as its integer value.
    put("balance.state", static_cast<int32_t>(r.balance.state));
    put("balance.db", r.balance.balance_db);
    put("clipped_samples", r.clipped_samples);
    put("clip_events", r.clip_events);
    put("sample_peak", r.sample_peak);
    put("sample_peak_dbfs", r.sample_peak_dbfs);
    put("true_peak", r.true_peak);
    put("true_peak_dbtp", r.true_peak_dbtp);
    put("clipping_detected", r.clipping_detected);
    put("bits_in_use", r.bits_in_use);
    put("grid_below_bits_in_use", r.grid_below_bits_in_use);
    put("hf_stereo", r.hf_stereo);
    put("channels", r.channels);
    put("duration_s", r.duration_s);
    put("file_size", r.file_size);
    put("sample_rate", r.sample_rate);
    put("format_mismatch", r.format_mismatch);
    put("mono", r.mono);
    put("phase_inverted", r.phase_inverted);
}

}  // namespace

int main(int argc, char** argv) {
    quorvik::AnalyzeOptions options;
    int first = 1;
    // The option is recognised only as the first two arguments; "--ffmpeg" with nothing after it
    // is treated as a file name.
    if (argc > 2 && std::string(argv[1]) == "--ffmpeg") {
        options.ffmpeg_path = argv[2];
        first = 3;
    }
    for (int i = first; i < argc; ++i) {
        // A header line separates each file's fields in the output.
        std::printf("### %s\n", argv[i]);
        // Failures of the analysis show up in the dumped error field; the exit code stays 0.
        dump(quorvik::analyze_file(argv[i], options));
    }
    return 0;
}

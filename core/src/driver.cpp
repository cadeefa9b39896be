#include "driver.h"

#include <cmath>
#include <expected>
#include <optional>

#include "decode/decode_error.h"
#include "decode/decoded_stream.h"
#include "file_facts.h"
#include "fingerprints.h"
#include "ultrasonic.h"

namespace quorvik {

namespace {

// What a PCM route leaves for the finishing steps.
struct PcmRun {
    DecodedStream stream;
};

std::expected<DecodedStream, DecodeError> run_general_route(const std::string& /*path*/) {
    return std::unexpected(DecodeError::decode("the general decode route is not available yet"));
}

// Steps 1 to 5: metadata, fingerprints, error text, names and the initial report.
AnalysisReport initial_report(const std::string& path) {
    AnalysisReport report;
    std::optional<std::string> metadata_error;
    if (const auto metadata = read_file_metadata(path)) {
        report.file_size = metadata->size;
        report.modified_unix_s = metadata->modified_unix_s;
    } else {
        metadata_error = metadata.error().text();
    }

    if (auto fingerprints = compute_file_fingerprints(path)) {
        report.file_md5 = std::move(fingerprints->md5);
        report.file_crc32 = std::move(fingerprints->crc32);
    } else if (!metadata_error) {
        report.error = fingerprints.error().text();
    }
    if (metadata_error) report.error = std::move(metadata_error);

    report.path_display = to_display_text(path);
    report.file_name = file_name_text(path);
    return report;
}

bool is_lossy_codec_label(const std::optional<std::string>& codec_label) {
    if (!codec_label) return false;
    for (const char* lossy : {"AAC", "MP1", "MP2", "MP3", "Opus", "Vorbis"}) {
        if (*codec_label == lossy) return true;
    }
    return false;
}

// Step 12.3: the quality label, given whether the ultrasonic test was met.
void set_quality_label(AnalysisReport& report, bool ultrasonic_rise) {
    const bool hires = report.sample_rate > 48000 ||
                       (report.bits_per_sample && *report.bits_per_sample >= 17);
    const auto& verdict = report.authenticity_verdict;
    if (is_lossy_codec_label(report.codec_label) || !hires || report.error ||
        verdict.upscaled || verdict.upsampled || verdict.transcoded) {
        return;
    }
    report.quality_label = ultrasonic_rise ? "Hi-Res (DSD source)" : "Hi-Res";
}

}  // namespace

std::optional<uint32_t> bitrate_kbps(uint64_t file_size, double duration_s) {
    if (!(duration_s > 0.0)) return std::nullopt;
    const double v = static_cast<double>(file_size) * 8.0 / duration_s / 1000.0;
    if (!std::isfinite(v)) return std::nullopt;
    const double rounded = std::round(v);
    if (rounded <= 0.0) return 0u;
    if (rounded >= 4294967295.0) return 4294967295u;
    return static_cast<uint32_t>(rounded);
}

AnalysisReport analyze_file(const std::string& path, const AnalyzeOptions& /*options*/) {
    AnalysisReport report = initial_report(path);
    const std::optional<std::string> extension = route_extension(path);

    bool ultrasonic_rise = false;
    auto stream = run_general_route(path);
    if (!stream) {
        report.error = stream.error().to_string();
    } else {
        report.format_label = std::move(stream->format_label);
        report.codec_label = std::move(stream->codec_label);
        report.sample_rate = stream->sample_rate;
        report.channels = stream->channels;
        report.bits_per_sample = stream->bits_per_sample;
        report.duration_s = stream->duration_s;
    }

    set_quality_label(report, ultrasonic_rise);
    report.bitrate_kbps = bitrate_kbps(report.file_size, report.duration_s);
    report.apply_selection();
    return report;
}

}  // namespace quorvik

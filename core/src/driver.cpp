#include "driver.h"

#include <cmath>
#include <expected>
#include <optional>

#include "decode/decoded_stream.h"
#include "decode/flac.h"
#include "decode/general_route.h"
#include "decode/labels.h"
#include "dsd/dsd_route.h"
#include "early_lattice.h"
#include "fingerprints.h"
#include "foundation/decode_error.h"
#include "foundation/file_facts.h"
#include "foundation/file_watch.h"
#include "report_measurements.h"
#include "transcode/codec_lattice.h"
#include "transcode/lattice_records.h"
#include "ultrasonic.h"
#include "verdict.h"

namespace quorvik {

namespace {

// Metadata (from the identity the run took, or its error), fingerprints, error text, names and
// the initial report.
AnalysisReport initial_report(const std::string& path,
                              const std::expected<FileIdentity, DecodeError>& identity,
                              const FileWatch& watch) {
    AnalysisReport report;
    std::optional<std::string> metadata_error;
    if (identity) {
        const FileMetadata metadata = metadata_of(*identity);
        report.file_size = metadata.size;
        report.modified_unix_s = metadata.modified_unix_s;
    } else {
        metadata_error = identity.error().text();
    }

    if (auto fingerprints = compute_file_fingerprints(path, watch)) {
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

// The report of a file that changed while it was read: nothing measured belongs to one file.
AnalysisReport changed_file_report(const std::string& path) {
    AnalysisReport report;
    report.path_display = to_display_text(path);
    report.file_name = file_name_text(path);
    report.error = std::string(file_changed_text);
    return report;
}

// The measured values the report keeps.
void copy_measurements(const Measurements& m, AnalysisReport& report) {
    copy_common_measurements(m, report);
    report.discontinuities = m.discontinuities;
    if (m.grid_below_bits_in_use) {
        report.bits_in_use = m.bits_in_use;
        report.grid_below_bits_in_use = m.grid_below_bits_in_use;
    }
    if (report.bits_per_sample && m.effective_bits) report.effective_bits = m.effective_bits;
}

bool names_lossy_codec(const std::optional<std::string>& codec_label) {
    if (!codec_label) return false;
    for (const char* lossy : {"AAC", "MP1", "MP2", "MP3", "Opus", "Vorbis"}) {
        if (*codec_label == lossy) return true;
    }
    return false;
}

// The container label found from the content wins over the decoder's label when
// the extension names another container or none.
void set_container_labels(AnalysisReport& report, const std::string& path, const FileWatch& watch) {
    const auto formats = container_formats(path, watch);
    if (!formats) return;
    report.format_mismatch = formats->mismatch();
    if (!formats->by_extension || formats->mismatch())
        report.format_label = std::string(formats->content);
}

// The quality label, given whether the ultrasonic test was met.
void set_quality_label(AnalysisReport& report, bool ultrasonic_rise) {
    const bool hires =
        report.sample_rate > 48000 || (report.bits_per_sample && *report.bits_per_sample >= 17);
    const auto& verdict = report.authenticity_verdict;
    if (names_lossy_codec(report.codec_label) || !hires || report.error || verdict.upscaled ||
        verdict.upsampled || verdict.transcoded) {
        return;
    }
    report.quality_label = ultrasonic_rise ? "Hi-Res (DSD source)" : "Hi-Res";
}

// For a stream a PCM route decoded: the lattice search, the stream facts, the
// measurements and the verdict. Returns whether the ultrasonic rise of a DSD source was seen.
bool finish_pcm_stream(DecodedStream stream, EarlyLattice& lattice, AnalysisReport& report) {
    const LatticeOutcome outcome = lattice.take(stream.codec_label, stream.sample_rate);

    report.format_label = std::move(stream.format_label);
    report.codec_label = std::move(stream.codec_label);
    report.sample_rate = stream.sample_rate;
    report.channels = stream.channels;
    report.bits_per_sample = stream.bits_per_sample;
    report.duration_s = stream.duration_s;

    const Measurements m =
        std::move(stream.analyzer).finish(report.sample_rate, report.bits_per_sample);
    copy_measurements(m, report);
    if (outcome) report.lattice_score = static_cast<float>(outcome->score);

    report.authenticity_verdict =
        build_pcm_verdict(m, report.bits_per_sample, report.sample_rate, outcome);
    return detect_dsd_ultrasonic_rise(m.spectrum_db, report.sample_rate);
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

AnalysisReport analyze_file(const std::string& path, const AnalyzeOptions& options) {
    return detail::analyze_file(
        path, options,
        [](const std::string& file, const std::optional<std::string>& label, uint32_t sample_rate,
           std::stop_token stop, const FileWatch& watch) {
            return search_codec_lattice(file, label, sample_rate, stop, watch);
        });
}

AnalysisReport detail::analyze_file(const std::string& path, const AnalyzeOptions& options,
                                    const LatticeSearch& search) {
    // Every open and read of the path is held to the file as it is now; a change seen by any
    // of them, or by the last look at the path, ends the analysis with one error. (A path with
    // no identity to take is read as it comes, and fails as it fails.)
    const auto identity = identity_of_path(path);
    const FileWatch watch(identity ? std::optional(*identity) : std::nullopt);
    AnalysisReport report = initial_report(path, identity, watch);
    if (watch.changed(path)) return changed_file_report(path);

    const std::optional<std::string> extension = route_extension(path);
    if (extension == "dsf" || extension == "dff") {
        analyze_dsd_route(path, options, report, watch);
        if (watch.changed(path)) return changed_file_report(path);
        return report;
    }
    const bool flac_route = extension == "flac";

    // The lattice search starts as soon as a route has read its stream's header and runs
    // beside the route's pass; it is used only when a route succeeds. A failed FLAC route
    // hands it on to the general route, which would start the same search; one that no route
    // can use any more is stopped, and every search has ended before the report is returned.
    EarlyLattice lattice(path, watch, search);
    const StreamStarted start_lattice = [&](const std::optional<std::string>& codec_label,
                                            uint32_t sample_rate) {
        lattice.start(codec_label, sample_rate);
    };

    std::optional<FlacMd5Check> pending_flac_md5;
    auto stream = [&]() -> std::expected<DecodedStream, DecodeError> {
        if (flac_route) {
            auto flac =
                decode_flac_route(path, options.verify_flac_md5, mask::all, start_lattice, watch);
            if (flac) {
                pending_flac_md5 = std::move(flac->md5_check);
                return std::move(flac->stream);
            }
            pending_flac_md5 = FlacMd5Check::route_failed(flac.error().to_string());
        }
        return quorvik::decode_general_route(path, start_lattice, watch);
    }();

    bool ultrasonic_rise = false;
    if (stream) {
        ultrasonic_rise = finish_pcm_stream(std::move(*stream), lattice, report);
    } else {
        report.error = stream.error().to_string();
    }

    set_container_labels(report, path, watch);
    if (watch.changed(path)) return changed_file_report(path);
    if (flac_route) report.flac_md5 = std::move(pending_flac_md5);
    set_quality_label(report, ultrasonic_rise);
    report.bitrate_kbps = bitrate_kbps(report.file_size, report.duration_s);
    report.apply_selection();
    return report;
}

}  // namespace quorvik

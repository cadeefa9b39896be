#include "dsd/dsd_route.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <expected>
#include <optional>

#include "decode/labels.h"
#include "decode/stream_check.h"
#include "dsd/dsd_ffmpeg.h"
#include "dsd/dsd_file.h"
#include "dsd/dsd_header.h"
#include "dsd/spectral.h"
#include "report_measurements.h"

namespace quorvik {

namespace {

enum class LabelForm { None, Plain, Unverified };

constexpr std::array<uint8_t, 4> dsf_magic = {'D', 'S', 'D', ' '};
constexpr std::array<uint8_t, 4> dff_magic = {'F', 'R', 'M', '8'};

constexpr const char* dst_sentence =
    "DST-compressed DFF: header verified; content analysis is not supported for DST streams.";
constexpr const char* no_ffmpeg_sentence =
    "DSD header verified. Install ffmpeg to enable the content authenticity check.";
constexpr const char* native_sentence =
    "Content blends into the sigma-delta noise shaping with no PCM brick wall \u2014 consistent "
    "with native DSD.";

// Opens the file and reads its header with the parser its first four bytes call for; the
// file is closed before this returns.
std::expected<DsdHeader, DecodeError> read_dsd_header(const std::string& path,
                                                      const FileWatch& watch) {
    auto file = DsdFile::open(path, watch);
    if (!file) return std::unexpected(file.error());
    std::array<uint8_t, 4> magic{};
    if (auto ok = file->read_exact_at(0, magic); !ok) return std::unexpected(ok.error());

    if (magic == dsf_magic) {
        std::array<uint8_t, dsf_header_bytes> header{};
        if (auto ok = file->read_exact_at(0, header); !ok) return std::unexpected(ok.error());
        auto parsed = parse_dsf_header(header);
        if (!parsed) return parsed;
        // A file cut after its header: the data chunk or the recorded file size runs past the
        // end, as a cut DFF's form does.
        auto length = file->length();
        if (!length) return std::unexpected(length.error());
        if (auto ok = check_dsf_data(header, *file, *length); !ok)
            return std::unexpected(ok.error());
        return parsed;
    }
    if (magic == dff_magic) {
        auto length = file->length();
        if (!length) return std::unexpected(length.error());
        return parse_dff_header(*file, *length);
    }
    return std::unexpected(DecodeError::decode(DecodeSentence::NotDsd));
}

// Everything but the container labels and the selection.
void fill_from_dsd(const std::string& path, const AnalyzeOptions& options, AnalysisReport& report,
                   const FileWatch& watch) {
    const auto header = read_dsd_header(path, watch);
    if (!header) {
        report.error = header.error().to_string();
        return;
    }

    report.format_label = fmt::format("DSD{}", header->multiple);
    report.sample_rate = header->sample_rate;
    report.channels = header->channels;
    report.duration_s = header->sample_count ? static_cast<double>(*header->sample_count) /
                                                   static_cast<double>(header->sample_rate)
                                             : 0.0;

    LabelForm label = LabelForm::Unverified;
    if (header->dst) {
        report.authenticity_verdict = AuthenticityVerdict::from_dsd_check(false, dst_sentence);
    } else if (!options.ffmpeg_path) {
        report.authenticity_verdict =
            AuthenticityVerdict::from_dsd_check(false, no_ffmpeg_sentence);
    } else {
        const uint32_t pcm_rate = std::max<uint32_t>(1, header->sample_rate >> 3);
        auto stream =
            decode_dsd_with_ffmpeg(*options.ffmpeg_path, path, header->channels, pcm_rate);
        if (!stream) {
            report.error = stream.error().to_string();
            return;
        }
        // A DSF file declares its samples per channel; each PCM frame stands for 8 of them.
        // The padding of the last block only adds frames. (A cut file already fails its
        // header: the DFF form's size, or the DSF data chunk, runs past the end of the file.)
        if (header->sample_count) {
            if (auto complete = check_stream_complete(stream->analyzer.frames(), true,
                                                      *header->sample_count / 8);
                !complete) {
                report.error = complete.error().to_string();
                return;
            }
        }
        if (report.duration_s == 0.0) report.duration_s = stream->duration_s;
        const Measurements m = std::move(stream->analyzer).finish(pcm_rate, std::nullopt);
        copy_common_measurements(m, report);

        const size_t n = m.spectrum_db.size();
        const uint64_t fft_len = 2 * static_cast<uint64_t>(n > 0 ? n - 1 : 0);
        const PcmBrickWall wall = detect_pcm_brick_wall(m.spectrum_db, pcm_rate, fft_len);
        if (wall.found) {
            report.authenticity_verdict = AuthenticityVerdict::from_dsd_check(
                true, format_pcm_sourced_dsd(wall.freq_hz, wall.drop_db));
            label = LabelForm::None;
        } else {
            report.authenticity_verdict =
                AuthenticityVerdict::from_dsd_check(false, native_sentence);
            label = LabelForm::Plain;
        }
    }

    if (report.error || label == LabelForm::None) return;
    const std::string plain = fmt::format("DSD{}", header->multiple);
    report.quality_label =
        label == LabelForm::Plain ? plain : fmt::format("{} (unverified)", plain);
}

}  // namespace

void analyze_dsd_route(const std::string& path, const AnalyzeOptions& options,
                       AnalysisReport& report, const FileWatch& watch) {
    fill_from_dsd(path, options, report, watch);

    // The mismatch is flagged, but the label stays the one the header gave.
    if (const auto formats = container_formats(path, watch))
        report.format_mismatch = formats->mismatch();
    report.apply_selection();
}

}  // namespace quorvik

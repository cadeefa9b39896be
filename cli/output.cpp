/*
 * Builds the text printed for a finished report: the verdict word alone, or with verbose the path
 * line and one line combining the verdict with sample rate, bit depth, cutoff and lattice state.
 */
#include "output.h"

#include <fmt/format.h>

#include "terminal_text.h"

namespace quorvik::cli {

// Order sets precedence: a verdict that is both transcoded and upsampled reads "Transcoded", and a
// status other than Clean with no flag set reads "Suspect".
std::string verdict_word(const AuthenticityVerdict& verdict) {
    if (verdict.transcoded) return "Transcoded";
    if (verdict.upsampled) return "Upsampled";
    if (verdict.upscaled) return "Upscaled";
    if (verdict.status == VerdictStatus::Clean) return "Clean";
    return "Suspect";
}

namespace {

std::string bit_depth_field(const AnalysisReport& report) {
    if (!report.bits_per_sample) return "N/A";
    // With both depths known this reads effective before nominal, e.g. 16 and 24 give "16->24
    // bit".
    if (report.effective_bits) {
        return fmt::format("{}->{} bit", *report.effective_bits, *report.bits_per_sample);
    }
    return fmt::format("{} bit", *report.bits_per_sample);
}

std::string cutoff_field(const AnalysisReport& report) {
    if (!report.bandwidth_hz) return "N/A";
    // Hertz are shown in kilohertz to one decimal, e.g. 16000 gives "16.0 kHz".
    return fmt::format("{:.1f} kHz", *report.bandwidth_hz / 1000.0);
}

}  // namespace

std::string render_report(const AnalysisReport& report, bool verbose) {
    const std::string word = verdict_word(report.authenticity_verdict);
    if (!verbose) return fmt::format("Detection: {}\n", word);

    // "Clean" here only means a lattice score exists and the verdict word is not Transcoded; with
    // no score the field reads "N/A".
    const std::string lattice = word == "Transcoded"   ? "Transcoded"
                                : report.lattice_score ? "Clean"
                                                       : "N/A";
    return fmt::format("{}\nDetection: {} | {:.1f} kHz | {} | Cutoff {} | Lattice: {}\n",
                       terminal_text(report.path_display), word,
                       static_cast<double>(report.sample_rate) / 1000.0, bit_depth_field(report),
                       cutoff_field(report), lattice);
}

}  // namespace quorvik::cli

/*
 * Checks the output module's two texts. verdict_word picks one word from a verdict's status and
 * findings. render_report writes the plain and verbose report lines, compared byte for byte. The
 * verbose form is the display path on a line of its own, then fields joined by " | ": the rate in
 * kHz, the bits, the cutoff in kHz and the lattice state, each N/A when its value is absent.
 */
#include "output.h"

#include <gtest/gtest.h>

namespace quorvik::cli {
namespace {

// The first findings outrank the later ones: transcoded beats upsampled, which beats upscaled. A
// flagged verdict with no finding, and one never analysed, both give Suspect.
TEST(Output, VerdictWordTakesTheFirstFindingThatHolds) {
    struct Case {
        AuthenticityVerdict verdict;
        std::string word;
    };
    const std::vector<Case> cases = {
        {{.status = VerdictStatus::Flagged, .upscaled = true, .transcoded = true}, "Transcoded"},
        {{.status = VerdictStatus::Flagged, .upscaled = true, .upsampled = true}, "Upsampled"},
        {{.status = VerdictStatus::Flagged, .upscaled = true}, "Upscaled"},
        {{.status = VerdictStatus::Clean}, "Clean"},
        {{.status = VerdictStatus::NotAnalyzed}, "Suspect"},
        {{.status = VerdictStatus::Flagged}, "Suspect"},
    };
    for (const auto& c : cases) EXPECT_EQ(verdict_word(c.verdict), c.word) << c.word;
}

TEST(Output, PlainLineHoldsOnlyTheWord) {
    AnalysisReport report;
    report.authenticity_verdict.status = VerdictStatus::Clean;
    report.path_display = "a.flac";
    // The plain form leaves the path out even when path_display is set.
    EXPECT_EQ(render_report(report, false), "Detection: Clean\n");
}

TEST(Output, VerboseLineFields) {
    struct Case {
        const char* name;
        uint32_t rate;
        std::optional<uint32_t> bits;
        std::optional<uint32_t> effective;
        std::optional<double> bandwidth;
        std::optional<float> lattice;
        bool transcoded;
        std::string line;
    };
    // Bits read "container->effective" when both are known and the container figure alone
    // otherwise. The lattice field is N/A without a score; with one, 0.01 and no transcoded
    // finding gives Clean, and 0.2 with it gives Transcoded. For 44100 Hz and a 20050 Hz cutoff
    // the fields read "44.1 kHz" and "Cutoff 20.1 kHz".
    const std::vector<Case> cases = {
        {"upscaled 24-bit", 44100, 24, 16, 20050.0, 0.01f, false,
         "Detection: Clean | 44.1 kHz | 16->24 bit | Cutoff 20.1 kHz | Lattice: Clean\n"},
        {"genuine 24-bit", 96000, 24, 24, 48000.0, std::nullopt, false,
         "Detection: Clean | 96.0 kHz | 24->24 bit | Cutoff 48.0 kHz | Lattice: N/A\n"},
        {"bits without estimate", 22050, 16, std::nullopt, 11025.0, std::nullopt, false,
         "Detection: Clean | 22.1 kHz | 16 bit | Cutoff 11.0 kHz | Lattice: N/A\n"},
        {"DSD without ffmpeg", 2822400, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         false, "Detection: Clean | 2822.4 kHz | N/A | Cutoff N/A | Lattice: N/A\n"},
        // 8.25 and 20.25 are exact halves: one decimal rounds them to the even digit.
        {"halves", 8250, 16, std::nullopt, 20250.0, std::nullopt, false,
         "Detection: Clean | 8.2 kHz | 16 bit | Cutoff 20.2 kHz | Lattice: N/A\n"},
        {"transcoded", 44100, 16, 16, 16000.0, 0.2f, true,
         "Detection: Transcoded | 44.1 kHz | 16->16 bit | Cutoff 16.0 kHz | Lattice: Transcoded\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnalysisReport report;
        report.path_display = "dir/x.flac";
        // The status follows the finding, so the Detection word and the lattice word change
        // together.
        report.authenticity_verdict.status =
            c.transcoded ? VerdictStatus::Flagged : VerdictStatus::Clean;
        report.authenticity_verdict.transcoded = c.transcoded;
        report.sample_rate = c.rate;
        report.bits_per_sample = c.bits;
        report.effective_bits = c.effective;
        report.bandwidth_hz = c.bandwidth;
        report.lattice_score = c.lattice;
        EXPECT_EQ(render_report(report, true), "dir/x.flac\n" + c.line);
    }
}

}  // namespace
}  // namespace quorvik::cli

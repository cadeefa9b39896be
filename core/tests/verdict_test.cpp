/*
 * Pins the text and flags of build_pcm_verdict for measurement sets built by small helpers: a
 * plain lossless file, a narrower depth inside a wider container, and a sharp spectral cutoff.
 * Each is paired with a lattice score and state or with a lattice error. The table fixes the full
 * detail string and the three flags per case, and status must be Flagged exactly when a flag is
 * set. A second table moves each threshold by one ulp or one hertz. Further tests cover
 * tie-to-even score rounding and the status words.
 */
#include "verdict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quorvik {
namespace {

// Written as bytes so that the test pins them: " · " and the em dash.
const std::string join = "\x20\xC2\xB7\x20";
const std::string em_dash = "\xE2\x80\x94";

// Findings open the detail and are joined to each other by join. A note such as not_applicable_96
// or no_evidence_0_0123 follows with its own leading space.
const std::string padded_16_in_24 =
    "Upscaling: samples fit exactly in 16 bits within 24-bit PCM (zero low bits)";
const std::string silence_24 =
    "Upscaling: digital silence in 24-bit PCM (all samples are zero; reported as 1 bit by "
    "convention)";
const std::string grid_14_in_24 =
    "Upscaling: estimated 14-bit depth in 24-bit PCM from per-channel quantization grids with "
    "low-level residuals; stored samples occupy 18 bits";
// 21.6 kHz is 0.45 of half the 96 kHz rate, as brick_wall(0.45) gives.
const std::string upsampled_21_6_in_96 =
    "Possible upsampling: content stops at ~21.6 kHz in a 96.0 kHz container; limited bandwidth "
    "is not proof of resampling";
// 12.0 kHz is 0.5 of half the 48 kHz rate.
const std::string upsampled_12_in_48 =
    "Possible upsampling: content stops at ~12.0 kHz in a 48.0 kHz container; limited bandwidth "
    "is not proof of resampling";
const std::string transcoded_0_05 =
    "Transcoding: statistical evidence of a codec quantization lattice (score 0.0500); this score "
    "is not a probability or proof of origin";
const std::string not_applicable_96 =
    " Lattice search not applicable at 96.0 kHz; a lossy source cannot be ruled out.";
const std::string no_evidence_0_0123 = " No significant codec lattice evidence (score 0.0123).";

// 16 bits effective and in use, with no grid finding: with a 16-bit container nothing is upscaled,
// and the default bandwidth prints as ~22.0 kHz.
Measurements lossless(double bandwidth_hz = 22000.0) {
    Measurements m;
    m.bandwidth_hz = bandwidth_hz;
    m.sample_peak = 0.5f;
    m.effective_bits = 16;
    m.bits_in_use = 16;
    m.grid_below_bits_in_use = false;
    return m;
}

// In a 24-bit container, effective bits below 24 read as upscaled, and grid_below switches to the
// grid wording, which names both the effective and the in-use bits.
Measurements padded(uint32_t effective, uint32_t in_use, bool grid_below, float peak = 0.5f) {
    Measurements m = lossless();
    m.effective_bits = effective;
    m.bits_in_use = in_use;
    m.grid_below_bits_in_use = grid_below;
    m.sample_peak = peak;
    return m;
}

// Effective bits of 24 keep these cases from reading as upscaled in a 24-bit container. The
// defaults pass the share and level gates: 0.8 is at least 0.7, and -90 dB is below -75 dB. The
// fraction must still be below 0.9, and fraction times half the rate must not exceed 30 kHz.
Measurements brick_wall(double fraction, float share = 0.8f, float level_db = -90.0f,
                        double bandwidth_hz = 22000.0) {
    Measurements m = lossless(bandwidth_hz);
    m.effective_bits = 24;
    m.mdct_cutoff_fraction = fraction;
    m.mdct_cutoff_share = share;
    m.mdct_level_above_cutoff_db = level_db;
    return m;
}

// The middle field is fixed at 0 here.
LatticeOutcome scored(double score, LatticeState state = LatticeState::NoEvidence) {
    return CodecLatticeResult{score, 0, state};
}

// Wraps the error so that the outcome holds no result.
LatticeOutcome failed(LatticeSearchError error) { return std::unexpected(std::move(error)); }

struct VerdictCase {
    const char* name;
    Measurements measurements;
    // Container bits; nullopt suppresses the depth finding even when effective bits are low.
    std::optional<uint32_t> bits;
    uint32_t rate;
    LatticeOutcome outcome;
    std::string detail;
    bool upscaled;
    bool upsampled;
    bool transcoded;
};

TEST(PcmVerdict, CasesByTable) {
    // Rate gates two findings. The cutoff finding needs at least 48000 Hz, and a lattice result
    // counts only up to 48000 Hz. Above that the note says the search is not applicable even when
    // a score is passed, as in the 96 kHz evidence case.
    const std::vector<VerdictCase> cases = {
        {"clean 44.1 kHz with a lattice score", lossless(), 16, 44100, scored(0.0123),
         "Clean " + em_dash +
             " no anomaly detected by the completed checks; measured bandwidth to ~22.0 kHz." +
             no_evidence_0_0123,
         false, false, false},
        {"16 bits in 24 with zero low bits", padded(16, 16, false), 24, 44100, scored(0.0123),
         padded_16_in_24 + no_evidence_0_0123, true, false, false},
        {"24-bit digital silence", padded(1, 1, false, 0.0f), 24, 44100,
         failed(LatticeSearchError::too_short()),
         silence_24 +
             " Lattice search did not complete: the file is too short for all requested analysis "
             "windows; transcoding is inconclusive.",
         true, false, false},
        {"grid below the bits in use", padded(14, 18, true), 24, 48000, scored(0.0123),
         grid_14_in_24 + no_evidence_0_0123, true, false, false},
        {"96 kHz brick wall at 0.45", brick_wall(0.45), 24, 96000,
         failed(LatticeSearchError::unsupported_rate(96000)),
         upsampled_21_6_in_96 + not_applicable_96, false, true, false},
        {"96 kHz brick wall at 0.7 is above 30 kHz", brick_wall(0.7, 0.8f, -90.0f, 33600.0), 24,
         96000, failed(LatticeSearchError::unsupported_rate(96000)),
         "Clean " + em_dash +
             " no anomaly detected by the completed checks; measured bandwidth to ~33.6 kHz." +
             not_applicable_96,
         false, false, false},
        {"share exactly 0.7 counts", brick_wall(0.5, 0.7f), 24, 48000, scored(0.0123),
         upsampled_12_in_48 + no_evidence_0_0123, false, true, false},
        {"fraction exactly 0.9 does not", brick_wall(0.9), 24, 48000, scored(0.0123),
         "Clean " + em_dash +
             " no anomaly detected by the completed checks; measured bandwidth to ~22.0 kHz." +
             no_evidence_0_0123,
         false, false, false},
        {"level exactly -75 dB does not", brick_wall(0.5, 0.8f, -75.0f), 24, 48000, scored(0.0123),
         "Clean " + em_dash +
             " no anomaly detected by the completed checks; measured bandwidth to ~22.0 kHz." +
             no_evidence_0_0123,
         false, false, false},
        {"no brick wall below 48 kHz", brick_wall(0.5), 24, 44100, scored(0.0123),
         "Clean " + em_dash +
             " no anomaly detected by the completed checks; measured bandwidth to ~22.0 kHz." +
             no_evidence_0_0123,
         false, false, false},
        {"48 kHz: upsampling and lattice both flagged", brick_wall(0.5), 24, 48000,
         scored(0.05, LatticeState::Evidence), upsampled_12_in_48 + join + transcoded_0_05, false,
         true, true},
        {"padded depth and lattice, joined, no note", padded(16, 16, false), 24, 44100,
         scored(0.05, LatticeState::Evidence), padded_16_in_24 + join + transcoded_0_05, true,
         false, true},
        {"all three",
         [] {
             // brick_wall sets 24 effective bits. Lowering them to 16 adds the padded-depth
             // finding, and the detail lists findings as depth, bandwidth, lattice.
             Measurements m = brick_wall(0.5);
             m.effective_bits = 16;
             return m;
         }(),
         24, 48000, scored(0.05, LatticeState::Evidence),
         padded_16_in_24 + join + upsampled_12_in_48 + join + transcoded_0_05, true, true, true},
        {"lattice evidence above 48 kHz does not count", brick_wall(0.7), 24, 96000,
         scored(0.05, LatticeState::Evidence),
         "Clean " + em_dash +
             " no anomaly detected by the completed checks; measured bandwidth to ~22.0 kHz." +
             not_applicable_96,
         false, false, false},
        {"already lossy", lossless(16000.0), std::nullopt, 44100,
         failed(LatticeSearchError::already_lossy("MP3")),
         "Clean " + em_dash +
             " no anomaly detected by the completed checks; measured bandwidth to ~16.0 kHz."
             " Native lossy codec: MP3; transcoding detection is not applicable to an "
             "already-lossy stream.",
         false, false, false},
        {"second decode failed", lossless(), 16, 44100,
         failed(LatticeSearchError::second_decode("decode error: x")),
         "Clean " + em_dash +
             " no anomaly detected by the completed checks; measured bandwidth to ~22.0 kHz."
             " Lattice search did not complete: the file could not be decoded a second time "
             "(decode error: x).",
         false, false, false},
        {"effective bits without container bits", padded(16, 16, false), std::nullopt, 44100,
         scored(0.0123),
         "Clean " + em_dash +
             " no anomaly detected by the completed checks; measured bandwidth to ~22.0 kHz." +
             no_evidence_0_0123,
         false, false, false},
        {"no bit-depth result",
         [] {
             // Clearing both depth results leaves the depth wording out even in a 24-bit
             // container.
             Measurements m = lossless();
             m.effective_bits.reset();
             m.grid_below_bits_in_use.reset();
             return m;
         }(),
         24, 44100, scored(0.0123),
         "Clean " + em_dash +
             " no anomaly detected by the completed checks; measured bandwidth to ~22.0 kHz." +
             no_evidence_0_0123,
         false, false, false},
        {"brick wall without a share",
         [] {
             // Without a share no cutoff finding is made, so 96 kHz reads as clean.
             Measurements m = brick_wall(0.45);
             m.mdct_cutoff_share.reset();
             return m;
         }(),
         24, 96000, failed(LatticeSearchError::unsupported_rate(96000)),
         "Clean " + em_dash +
             " no anomaly detected by the completed checks; measured bandwidth to ~22.0 kHz." +
             not_applicable_96,
         false, false, false},
    };

    for (const VerdictCase& c : cases) {
        const AuthenticityVerdict verdict =
            build_pcm_verdict(c.measurements, c.bits, c.rate, c.outcome);
        const bool flagged = c.upscaled || c.upsampled || c.transcoded;
        EXPECT_EQ(verdict.detail, c.detail) << c.name;
        EXPECT_EQ(verdict.status, flagged ? VerdictStatus::Flagged : VerdictStatus::Clean)
            << c.name;
        EXPECT_EQ(verdict.upscaled, c.upscaled) << c.name;
        EXPECT_EQ(verdict.upsampled, c.upsampled) << c.name;
        EXPECT_EQ(verdict.transcoded, c.transcoded) << c.name;
    }
}

// Each brick-wall and rate limit one step either side: one ulp of the measured value, or one
// hertz of the rate.
TEST(PcmVerdict, LimitsOneStepEitherSide) {
    struct Limit {
        const char* name;
        Measurements measurements;
        uint32_t rate;
        LatticeState state;
        bool upsampled;
        bool transcoded;
    };
    // nextafter toward a far value steps one representable value. decltype keeps floats as float,
    // so share and level move by a float ulp and the fraction by a double ulp.
    const auto below = [](auto x) { return std::nextafter(x, decltype(x){-1e9}); };
    const auto above = [](auto x) { return std::nextafter(x, decltype(x){1e9}); };
    // 0.625 of half 96000 is exactly 30000 Hz, which still counts, and one ulp more does not.
    // Fraction 0.95 is not below 0.9, so the evidence rows test only the lattice gate: 48000 Hz
    // counts and 48001 does not.
    const std::vector<Limit> limits = {
        {"share one ulp below 0.7", brick_wall(0.5, below(0.7f)), 48000, LatticeState::NoEvidence,
         false, false},
        {"fraction one ulp below 0.9", brick_wall(below(0.9)), 48000, LatticeState::NoEvidence,
         true, false},
        {"level one ulp below -75 dB", brick_wall(0.5, 0.8f, below(-75.0f)), 48000,
         LatticeState::NoEvidence, true, false},
        {"cutoff exactly 30 kHz", brick_wall(0.625), 96000, LatticeState::NoEvidence, true, false},
        {"cutoff one ulp above 30 kHz", brick_wall(above(0.625)), 96000, LatticeState::NoEvidence,
         false, false},
        {"container of 47999 Hz", brick_wall(0.5), 47999, LatticeState::NoEvidence, false, false},
        {"evidence at 48001 Hz", brick_wall(0.95), 48001, LatticeState::Evidence, false, false},
        {"evidence at 48000 Hz", brick_wall(0.95), 48000, LatticeState::Evidence, false, true},
        {"no evidence: not transcoded", brick_wall(0.95), 44100, LatticeState::NoEvidence, false,
         false},
    };
    for (const Limit& l : limits) {
        const AuthenticityVerdict v =
            build_pcm_verdict(l.measurements, 24, l.rate, scored(0.05, l.state));
        EXPECT_EQ(v.upsampled, l.upsampled) << l.name;
        EXPECT_EQ(v.transcoded, l.transcoded) << l.name;
        EXPECT_FALSE(v.upscaled) << l.name;
    }
    // A plain score at 96 kHz still yields the not-applicable note, and the 30 kHz cutoff prints
    // as ~30.0 kHz.
    EXPECT_EQ(build_pcm_verdict(brick_wall(0.625), 24, 96000, scored(0.05)).detail,
              "Possible upsampling: content stops at ~30.0 kHz in a 96.0 kHz container; limited "
              "bandwidth is not proof of resampling" +
                  not_applicable_96);
    // 48001 Hz prints as 48.0 kHz, and fraction 0.95 makes no cutoff finding, so the detail is
    // clean.
    EXPECT_EQ(build_pcm_verdict(brick_wall(0.95), 24, 48001, scored(0.05)).detail,
              "Clean " + em_dash +
                  " no anomaly detected by the completed checks; measured bandwidth to ~22.0 "
                  "kHz. Lattice search not applicable at 48.0 kHz; a lossy source cannot be "
                  "ruled out.");
    // One bit fewer than the container is upscaled; as many is not.
    EXPECT_TRUE(build_pcm_verdict(padded(23, 23, false), 24, 44100, scored(0.0)).upscaled);
    EXPECT_FALSE(build_pcm_verdict(padded(24, 24, false), 24, 44100, scored(0.0)).upscaled);
}

TEST(PcmVerdict, ScoresAreRoundedFromTheExactValueTiesToEven) {
    // 0.03125 is exact in binary: a true tie at four decimals.
    const auto verdict = build_pcm_verdict(lossless(22050.0), 16, 44100, scored(0.03125));
    EXPECT_EQ(verdict.detail, "Clean " + em_dash +
                                  " no anomaly detected by the completed checks; measured "
                                  "bandwidth to ~22.1 kHz. No significant codec lattice evidence "
                                  "(score 0.0312).");
}

TEST(VerdictStatus, EachStatusHasItsWord) {
    EXPECT_EQ(status_text(VerdictStatus::NotAnalyzed), "Not analyzed");
    EXPECT_EQ(status_text(VerdictStatus::Clean), "Clean");
    EXPECT_EQ(status_text(VerdictStatus::Flagged), "Flagged");
    // A default verdict is NotAnalyzed, a status that no build_pcm_verdict case here produces.
    EXPECT_EQ(AuthenticityVerdict{}.status, VerdictStatus::NotAnalyzed);
}

}  // namespace
}  // namespace quorvik

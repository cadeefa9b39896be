/*
 * Turns the measurements and the lattice search outcome into a verdict from three independent
 * tests: padded bit depth, a brick-wall cutoff in a container of at least 48 kHz, and lattice
 * evidence at rates up to 48 kHz. Each test that fires adds one sentence, and the detail joins
 * them with a middle dot. When no test fires, the detail names the clean status and the measured
 * bandwidth. A note on the lattice search closes the detail whenever the transcoding test did not
 * fire.
 */
#include "verdict.h"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace quorvik {

namespace {

// Brick wall: most direct-MDCT frames show a cutoff, well below Nyquist, with next to nothing
// above it.
constexpr float min_cutoff_share = 0.7f;
constexpr double max_cutoff_fraction = 0.9;
constexpr float max_level_above_cutoff_db = -75.0f;
// Upsampling is only considered in containers of at least 48 kHz whose content stops by 30 kHz.
constexpr uint32_t min_upsampled_rate = 48000;
constexpr double max_upsampled_cutoff_hz = 30000.0;
// The lattice search has band tables only up to 48 kHz.
constexpr uint32_t max_lattice_rate = 48000;

// " · ": space, U+00B7 MIDDLE DOT, space.
constexpr const char* sentence_separator = " \u00b7 ";

bool upscaled(const Measurements& m, std::optional<uint32_t> bits_per_sample) {
    // Needs both depths, with the effective one strictly lower, for example 16 effective bits in
    // 24-bit PCM.
    return bits_per_sample && m.effective_bits && *m.effective_bits < *bits_per_sample;
}

bool brick_wall(const Measurements& m) {
    // All three MDCT measurements must be present. For example, share 0.8, fraction 0.4 and level
    // -80 dB pass, while a fraction of 0.9 fails.
    return m.mdct_cutoff_share && m.mdct_cutoff_fraction && m.mdct_level_above_cutoff_db &&
           *m.mdct_cutoff_share >= min_cutoff_share &&
           *m.mdct_cutoff_fraction < max_cutoff_fraction &&
           *m.mdct_level_above_cutoff_db < max_level_above_cutoff_db;
}

std::string upscaling_sentence(const Measurements& m, uint32_t bits_per_sample) {
    if (m.grid_below_bits_in_use.value_or(false)) {
        return fmt::format(
            "Upscaling: estimated {}-bit depth in {}-bit PCM from per-channel quantization grids "
            "with low-level residuals; stored samples occupy {} bits",
            *m.effective_bits, bits_per_sample, m.bits_in_use);
    }
    // Reached only when the grid case did not apply, so the all-zero wording comes before the
    // zero-low-bits one.
    if (m.sample_peak == 0.0f) {
        return fmt::format(
            "Upscaling: digital silence in {}-bit PCM (all samples are zero; reported as 1 bit by "
            "convention)",
            bits_per_sample);
    }
    return fmt::format(
        "Upscaling: samples fit exactly in {} bits within {}-bit PCM (zero low bits)",
        *m.effective_bits, bits_per_sample);
}

std::string closing_note(bool transcoded, uint32_t sample_rate, const LatticeOutcome& outcome) {
    // Empty when evidence was reported, since the transcoding sentence already covers the search.
    if (transcoded) return {};
    // Above 48 kHz this note is used whatever the outcome holds.
    if (sample_rate > max_lattice_rate) {
        return fmt::format(
            " Lattice search not applicable at {:.1f} kHz; a lossy source cannot be ruled out.",
            sample_rate / 1000.0);
    }
    // At or below 48 kHz, a held result here means the search ran without evidence.
    if (outcome) {
        return fmt::format(" No significant codec lattice evidence (score {:.4f}).",
                           outcome->score);
    }
    const LatticeSearchError& error = outcome.error();
    if (error.kind() == LatticeSearchError::Kind::AlreadyLossy) {
        return fmt::format(
            " Native lossy codec: {}; transcoding detection is not applicable to an already-lossy "
            "stream.",
            error.text());
    }
    return fmt::format(" Lattice search did not complete: {}.", error.to_string());
}

}  // namespace

AuthenticityVerdict build_pcm_verdict(const Measurements& measurements,
                                      std::optional<uint32_t> bits_per_sample, uint32_t sample_rate,
                                      const LatticeOutcome& outcome) {
    const double rate = static_cast<double>(sample_rate);
    // The cutoff fraction is of Nyquist: 0.4 at 44.1 kHz gives 8.82 kHz. Without a fraction, the
    // cutoff is Nyquist itself.
    const double cutoff_hz = measurements.mdct_cutoff_fraction
                                 ? 0.5 * rate * *measurements.mdct_cutoff_fraction
                                 : 0.5 * rate;

    const bool test_u = upscaled(measurements, bits_per_sample);
    // A 96 kHz container with fraction 0.4 gives a 19.2 kHz cutoff, which fires if the brick-wall
    // test also holds; a 44.1 kHz container never does.
    const bool test_p = sample_rate >= min_upsampled_rate && brick_wall(measurements) &&
                        cutoff_hz <= max_upsampled_cutoff_hz;
    // The rate guard matches closing_note's, so a lattice score above 48 kHz is never reported as
    // evidence.
    const bool test_t =
        outcome && sample_rate <= max_lattice_rate && outcome->state == LatticeState::Evidence;

    std::vector<std::string> sentences;
    // test_u implies bits_per_sample is present.
    if (test_u) sentences.push_back(upscaling_sentence(measurements, *bits_per_sample));
    if (test_p) {
        sentences.push_back(fmt::format(
            "Possible upsampling: content stops at ~{:.1f} kHz in a {:.1f} kHz container; limited "
            "bandwidth is not proof of resampling",
            cutoff_hz / 1000.0, rate / 1000.0));
    }
    if (test_t) {
        sentences.push_back(
            fmt::format("Transcoding: statistical evidence of a codec quantization lattice (score "
                        "{:.4f}); this "
                        "score is not a probability or proof of origin",
                        outcome->score));
    }
    const std::string note = closing_note(test_t, sample_rate, outcome);

    AuthenticityVerdict verdict;
    // Flagged exactly when at least one test added a sentence.
    verdict.status = sentences.empty() ? VerdictStatus::Clean : VerdictStatus::Flagged;
    verdict.upscaled = test_u;
    verdict.upsampled = test_p;
    verdict.transcoded = test_t;
    if (sentences.empty()) {
        verdict.detail = fmt::format(
            "{} \u2014 no anomaly detected by the completed checks; measured bandwidth to "
            "~{:.1f} kHz.{}",
            status_text(verdict.status), measurements.bandwidth_hz / 1000.0, note);
    } else {
        // The note starts with a space and follows the last sentence directly.
        verdict.detail = fmt::format("{}", fmt::join(sentences, sentence_separator)) + note;
    }
    return verdict;
}

}  // namespace quorvik

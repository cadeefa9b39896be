/*
 * Supplies the fixed AAC and MP3 search parameters. Each error factory fills only the payload its
 * kind reads (text, sample rate or neither) and leaves the others empty or 0. to_string turns each
 * kind into its display sentence, using that payload.
 */
#include "transcode/lattice_records.h"

#include <fmt/format.h>

namespace quorvik {

// AAC tries 8 multipliers spread over 0.3 to 0.7, on 8 frames and at most 1024 offsets.
LatticeSearchParams LatticeSearchParams::aac() {
    return {.frames = 8,
            .multiplier_count = 8,
            .multiplier_min = 0.3,
            .multiplier_max = 0.7,
            .threshold = lattice_evidence_threshold,
            .max_offsets = 1024};
}

// MP3 narrows the multipliers to 0.5 to 0.7 and caps the offsets at 576.
LatticeSearchParams LatticeSearchParams::mp3() {
    return {.frames = 8,
            .multiplier_count = 8,
            .multiplier_min = 0.5,
            .multiplier_max = 0.7,
            .threshold = lattice_evidence_threshold,
            .max_offsets = 576};
}

LatticeSearchError LatticeSearchError::already_lossy(std::string codec_label) {
    return {Kind::AlreadyLossy, std::move(codec_label), 0};
}

LatticeSearchError LatticeSearchError::second_decode(std::string decode_error_text) {
    return {Kind::SecondDecode, std::move(decode_error_text), 0};
}

LatticeSearchError LatticeSearchError::no_samples() { return {Kind::NoSamples, {}, 0}; }

LatticeSearchError LatticeSearchError::unsupported_rate(uint32_t sample_rate) {
    return {Kind::UnsupportedRate, {}, sample_rate};
}

LatticeSearchError LatticeSearchError::too_short() { return {Kind::TooShort, {}, 0}; }

std::string LatticeSearchError::to_string() const {
    switch (kind_) {
        case Kind::AlreadyLossy:
            return fmt::format(
                "the file is already encoded as lossy {}; transcoding detection applies only to "
                "lossy-to-lossless re-wrapping",
                text_);
        case Kind::SecondDecode:
            return fmt::format("the file could not be decoded a second time ({})", text_);
        case Kind::NoSamples:
            return "the decoder returned no samples";
        case Kind::UnsupportedRate:
            // The rate is shown in kHz with one decimal, so 96000 Hz reads as 96.0.
            return fmt::format(
                "{:.1f} kHz has no tabulated scalefactor bands (only 32, 44.1 and 48 kHz do)",
                static_cast<double>(sample_rate_) / 1000.0);
        case Kind::TooShort:
            return "the file is too short for all requested analysis windows; transcoding is "
                   "inconclusive";
    }
    // Reached only when kind_ holds a value that is none of the named enumerators; the result is
    // then empty text.
    return {};
}

}  // namespace quorvik

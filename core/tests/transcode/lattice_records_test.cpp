/*
 * Pins the fixed values of the lattice search records. It checks the two parameter presets, the
 * numeric values of LatticeState, the display text of each LatticeSearchError, and the payload
 * each error keeps.
 */
#include "transcode/lattice_records.h"

#include <gtest/gtest.h>

namespace quorvik {

TEST(LatticeSearchParams, HoldsTheTwoCodecSets) {
    const LatticeSearchParams aac = LatticeSearchParams::aac();
    // The two presets differ only in their third field (0.3 against 0.5) and their sixth (1024
    // against 576).
    EXPECT_EQ(aac, (LatticeSearchParams{8, 8, 0.3, 0.7, 0.031, 1024}));
    const LatticeSearchParams mp3 = LatticeSearchParams::mp3();
    EXPECT_EQ(mp3, (LatticeSearchParams{8, 8, 0.5, 0.7, 0.031, 576}));
}

TEST(LatticeState, KeepsItsNumericValues) {
    // The numeric values are pinned, so reordering or inserting enumerators fails here.
    EXPECT_EQ(static_cast<uint8_t>(LatticeState::NoEvidence), 0);
    EXPECT_EQ(static_cast<uint8_t>(LatticeState::Evidence), 1);
    EXPECT_EQ(static_cast<uint8_t>(LatticeState::NotRun), 2);
}

TEST(LatticeSearchError, DisplayTexts) {
    struct Case {
        LatticeSearchError error;
        const char* text;
    };
    // The lossy label appears verbatim, surrounding spaces included, and the rate is shown in kHz
    // with one decimal.
    const Case cases[] = {
        {LatticeSearchError::already_lossy(" MP3 "),
         "the file is already encoded as lossy  MP3 ; transcoding detection applies only to "
         "lossy-to-lossless re-wrapping"},
        {LatticeSearchError::second_decode("decode error: no audio data decoded"),
         "the file could not be decoded a second time (decode error: no audio data decoded)"},
        {LatticeSearchError::no_samples(), "the decoder returned no samples"},
        {LatticeSearchError::unsupported_rate(96000),
         "96.0 kHz has no tabulated scalefactor bands (only 32, 44.1 and 48 kHz do)"},
        {LatticeSearchError::unsupported_rate(16000),
         "16.0 kHz has no tabulated scalefactor bands (only 32, 44.1 and 48 kHz do)"},
        // The f64 nearest 22.05 lies just above it.
        {LatticeSearchError::unsupported_rate(22050),
         "22.1 kHz has no tabulated scalefactor bands (only 32, 44.1 and 48 kHz do)"},
        {LatticeSearchError::too_short(),
         "the file is too short for all requested analysis windows; transcoding is "
         "inconclusive"},
    };
    // to_string must match each text exactly.
    for (const Case& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

TEST(LatticeSearchError, KeepsItsPayload) {
    const LatticeSearchError lossy = LatticeSearchError::already_lossy("Vorbis");
    // already_lossy keeps its label as text(), and unsupported_rate keeps its rate as
    // sample_rate().
    EXPECT_EQ(lossy.kind(), LatticeSearchError::Kind::AlreadyLossy);
    EXPECT_EQ(lossy.text(), "Vorbis");
    const LatticeSearchError rate = LatticeSearchError::unsupported_rate(96000);
    EXPECT_EQ(rate.kind(), LatticeSearchError::Kind::UnsupportedRate);
    EXPECT_EQ(rate.sample_rate(), 96000u);
}

}  // namespace quorvik

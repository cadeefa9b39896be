#pragma once
// The PCM-source test of DSD content: a DSD stream made from 44.1 or 48 kHz PCM keeps that
// source's anti-alias brick wall just below 22.05 or 24 kHz, while native DSD content
// blends into the rising sigma-delta noise without a step.

#include <cstdint>
#include <span>
#include <string>

namespace quorvik {

struct PcmBrickWall {
    bool found = false;
    double freq_hz = 0.0;  // 22050 or 24000: the edge of the PCM family found
    float drop_db = 0.0f;  // level below the edge minus level above it

    bool operator==(const PcmBrickWall&) const = default;
};

// Looks for a drop of at least 30 dB across either family's edge in a spectrum of bins
// `pcm_rate / fft_len` Hz wide. The 48 kHz family wins only with a strictly larger drop.
PcmBrickWall detect_pcm_brick_wall(std::span<const float> spectrum_db, uint32_t pcm_rate,
                                   uint64_t fft_len);

// The verdict sentence of a DSD stream converted from PCM.
std::string format_pcm_sourced_dsd(double freq_hz, float drop_db);

}  // namespace quorvik

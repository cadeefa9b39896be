#pragma once
// Test for the rise of shaped quantisation noise above the audio band that a DSD source leaves
// in high-rate PCM: the band 36-75 kHz clearly above the band 22-30 kHz.

#include <cstdint>
#include <span>

namespace quorvik {

// `spectrum_db` holds n bins from 0 Hz to half of `sample_rate`.
bool detect_dsd_ultrasonic_rise(std::span<const float> spectrum_db, uint32_t sample_rate);

}  // namespace quorvik

#pragma once
// The authenticity verdict of a file decoded by a PCM route: one sentence with its caveat for
// each sign found (padded bit depth, an upsampling cutoff, a codec lattice), and a closing note
// on the lattice search when it found no lattice.

#include <cstdint>
#include <optional>

#include "analysis/measurements.h"
#include "authenticity_verdict.h"
#include "transcode/lattice_records.h"

namespace quorvik {

// Cannot fail: a missing input makes its test not fire.
AuthenticityVerdict build_pcm_verdict(const Measurements& measurements,
                                      std::optional<uint32_t> bits_per_sample, uint32_t sample_rate,
                                      const LatticeOutcome& outcome);

}  // namespace quorvik

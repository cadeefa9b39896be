#pragma once
// The authenticity verdict of a file decoded by a PCM route. Three independent tests: U (the
// bit depth is padded), P (a steep cutoff far below the container's Nyquist frequency hints at
// upsampling) and T (the samples sit on an AAC or MP3 quantisation lattice). Each test that
// fires adds one sentence with its own caveat; a closing note tells what the lattice search
// found when T did not fire.

#include <cstdint>
#include <optional>

#include "analysis/measurements.h"
#include "authenticity_verdict.h"
#include "transcode/lattice_records.h"

namespace quorvik {

// Cannot fail: a missing input makes its test not fire.
AuthenticityVerdict build_pcm_verdict(const Measurements& measurements,
                                      std::optional<uint32_t> bits_per_sample,
                                      uint32_t sample_rate, const LatticeOutcome& outcome);

}  // namespace quorvik

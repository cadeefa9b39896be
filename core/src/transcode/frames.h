#pragma once
// Choice of the analysis frames of a lattice search: the loudest two-frame windows of a signal,
// and the mid and side signals of a stereo pair.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvik {

// Level in dB (10 log10 of the sum of squares, summed in sample order) of window i, which covers
// samples [i * frame, (i + 2) * frame); -inf for a silent window or one that leaves the signal.
double window_level(std::span<const double> samples, uint64_t frame, uint64_t index);

// Indices of the `count` loudest windows among those whose first frame is not one of the last
// `skip` whole frames, loudest first, equal levels by ascending index. Absent when count is 0,
// frame is 0, or fewer than `count` windows are eligible.
std::optional<std::vector<uint64_t>> select_frames(std::span<const double> samples, uint64_t frame,
                                                   uint64_t skip, uint64_t count);

struct MidSide {
    std::vector<double> mid;
    std::vector<double> side;
};

// mid[i] = (left[i] + right[i]) * factor, side[i] = (left[i] - right[i]) * factor over the
// shorter of the two lengths.
MidSide mid_side(std::span<const double> left, std::span<const double> right, double factor);

}  // namespace quorvik

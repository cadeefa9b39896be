/*
 * Ranks a signal's two-frame windows by energy and returns the loudest ones. Also forms scaled sum
 * and difference signals from a stereo pair.
 */
#include "transcode/frames.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace quorvik {

double window_level(std::span<const double> samples, uint64_t frame, uint64_t index) {
    const uint64_t start = index * frame;
    const uint64_t length = 2 * frame;
    // The test start / frame != index catches an index * frame that overflowed. For example, with
    // frame 1024 and 4000 samples, window 1 fits, while window 2 would need 4096 samples and gives
    // -inf.
    if (frame == 0 || start / frame != index || start > samples.size() ||
        samples.size() - start < length) {
        return -std::numeric_limits<double>::infinity();
    }
    double sum = -0.0;
    for (double x : samples.subspan(start, length)) sum += x * x;
    // A silent window sums to zero, and log10 of zero yields -inf.
    return 10.0 * std::log10(sum);
}

std::optional<std::vector<uint64_t>> select_frames(std::span<const double> samples, uint64_t frame,
                                                   uint64_t skip, uint64_t count) {
    if (count == 0 || frame == 0) return std::nullopt;
    const uint64_t whole_frames = samples.size() / frame;
    const uint64_t windows = whole_frames >= 2 ? whole_frames - 2 : 0;
    // For example, 10 whole frames with skip 3 give eligible = min(7, 8) = 7, so the candidates
    // are indices 0 to 6.
    const uint64_t eligible = std::min(whole_frames > skip ? whole_frames - skip : 0, windows);
    if (eligible < count) return std::nullopt;

    std::vector<double> levels(eligible);
    for (uint64_t i = 0; i < eligible; ++i) levels[i] = window_level(samples, frame, i);
    std::vector<uint64_t> order(eligible);
    std::iota(order.begin(), order.end(), uint64_t{0});
    // Stable, so equal levels keep ascending index order.
    std::stable_sort(order.begin(), order.end(),
                     [&levels](uint64_t a, uint64_t b) { return levels[a] > levels[b]; });
    // Keeps the first count indices, which are the loudest.
    order.resize(count);
    return order;
}

MidSide mid_side(std::span<const double> left, std::span<const double> right, double factor) {
    const size_t n = std::min(left.size(), right.size());
    MidSide out;
    out.mid.resize(n);
    out.side.resize(n);
    for (size_t i = 0; i < n; ++i) {
        out.mid[i] = (left[i] + right[i]) * factor;
        out.side[i] = (left[i] - right[i]) * factor;
    }
    return out;
}

}  // namespace quorvik

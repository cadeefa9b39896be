/*
 * Adds up each frame's mean square over its channels into blocks and keeps each block's power. The
 * crest factor is the given peak over the RMS of the loudest fifth of the blocks, in dB.
 */
#include "analysis/dynamics.h"

#include <algorithm>
#include <cmath>

namespace quorvik {

double DynamicsMeter::sum_of_squares(std::span<const float> frame) {
    double s = 0.0;
    for (const float x : frame) {
        const double v = x;
        s += v * v;
    }
    return s;
}

void DynamicsMeter::add_frame(double sum_of_squares, size_t width) {
    sum_ += sum_of_squares / static_cast<double>(width);
    ++frames_;
}

void DynamicsMeter::close_block() {
    if (frames_ < block_frames) return;
    blocks_.push_back(sum_ * 0x1p-17);
    sum_ = 0.0;
    frames_ = 0;
}

void DynamicsMeter::finish_partial_block() {
    // A trailing block shorter than `min_partial_frames` is discarded; a longer one is averaged
    // over its own frame count.
    if (frames_ >= min_partial_frames) blocks_.push_back(sum_ / static_cast<double>(frames_));
    sum_ = 0.0;
    frames_ = 0;
}

std::optional<float> DynamicsMeter::crest_db(float peak) const {
    const size_t n = blocks_.size();
    if (n == 0) return std::nullopt;
    std::vector<double> sorted = blocks_;
    // Descending, a NaN block first, so that an unmeasurable block makes the result absent
    // instead of breaking the ordering.
    std::sort(sorted.begin(), sorted.end(), [](double a, double b) {
        if (std::isnan(a)) return !std::isnan(b);
        if (std::isnan(b)) return false;
        return a > b;
    });
    // k is 20% of the block count, rounded up and at least 1: 12 blocks give 3, and 3 blocks give
    // 1.
    const size_t k = std::min(
        n, std::max<size_t>(1, static_cast<size_t>(std::ceil(0.2 * static_cast<double>(n)))));
    double sum = 0.0;
    for (size_t i = 0; i < k; ++i) sum += sorted[i];
    const double mean = sum / static_cast<double>(k);
    if (!(peak > 0.0f)) return std::nullopt;
    const double rms = std::sqrt(mean);
    // A NaN block sorts first and makes the mean NaN, so this check also returns no result for it.
    if (!(rms > 1e-9)) return std::nullopt;
    return static_cast<float>(20.0 * std::log10(static_cast<double>(peak) / rms));
}

}  // namespace quorvik

#include "analysis/dc_offset.h"

#include <algorithm>
#include <cmath>

namespace quorvik {

void DcOffsetMeter::push_frame(std::span<const float> frame) {
    if (!valid_) return;
    if (frame.size() != sums_.size()) {
        valid_ = false;
        return;
    }
    // One pass: a non-finite value invalidates the meter, whose sums are then never read.
    bool finite = true;
    for (size_t c = 0; c < frame.size(); ++c) {
        finite &= std::isfinite(frame[c]);
        sums_[c].add(frame[c]);
    }
    if (!finite) {
        valid_ = false;
        return;
    }
    ++frames_;
}

void DcOffsetMeter::push_frames(std::span<const float> samples) {
    const size_t width = sums_.size();
    if (!valid_ || width != 2) {
        for (size_t i = 0; i + width <= samples.size() && width > 0; i += width) {
            push_frame(samples.subspan(i, width));
        }
        return;
    }
    NeumaierSum left = sums_[0];
    NeumaierSum right = sums_[1];
    uint64_t frames = frames_;
    const size_t end = samples.size() / 2 * 2;
    for (size_t i = 0; i < end; i += 2) {
        left.add(samples[i]);
        right.add(samples[i + 1]);
        // The sums after a value that is not finite are never read.
        if (!std::isfinite(samples[i]) || !std::isfinite(samples[i + 1])) {
            valid_ = false;
            break;
        }
        ++frames;
    }
    sums_[0] = left;
    sums_[1] = right;
    frames_ = frames;
}

std::optional<DcOffsets> DcOffsetMeter::result() const {
    if (!valid_ || frames_ == 0) return std::nullopt;
    DcOffsets r;
    r.offsets.reserve(sums_.size());
    for (const NeumaierSum& s : sums_) {
        const double offset = s.value() / static_cast<double>(frames_);
        if (!std::isfinite(offset)) return std::nullopt;
        r.offsets.push_back(offset);
        r.max_magnitude = std::max(r.max_magnitude, std::fabs(offset));
    }
    return r;
}

}  // namespace quorvik

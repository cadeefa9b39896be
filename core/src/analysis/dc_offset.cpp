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

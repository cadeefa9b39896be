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
    for (const float x : frame) {
        if (!std::isfinite(x)) {
            valid_ = false;
            return;
        }
    }
    ++frames_;
    for (size_t c = 0; c < frame.size(); ++c) {
        Sum& s = sums_[c];
        const double x = frame[c];
        const double t = s.sum + x;
        // Both Neumaier corrections are formed and one is kept: a select, not a branch the
        // sign pattern of audio keeps mispredicting.
        const double big_sum = (s.sum - t) + x;
        const double big_x = (x - t) + s.sum;
        s.compensation += std::fabs(s.sum) >= std::fabs(x) ? big_sum : big_x;
        s.sum = t;
    }
}

std::optional<DcOffsets> DcOffsetMeter::result() const {
    if (!valid_ || frames_ == 0) return std::nullopt;
    DcOffsets r;
    r.offsets.reserve(sums_.size());
    for (const Sum& s : sums_) {
        const double offset = (s.sum + s.compensation) / static_cast<double>(frames_);
        if (!std::isfinite(offset)) return std::nullopt;
        r.offsets.push_back(offset);
        r.max_magnitude = std::max(r.max_magnitude, std::fabs(offset));
    }
    return r;
}

}  // namespace quorvik

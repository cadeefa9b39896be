#include "analysis/dc_offset.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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
    // Both channels' Neumaier steps in the two lanes of one vector, each lane exactly the
    // scalar `NeumaierSum::add`. `x - x` is zero for a finite value and NaN otherwise, so
    // one check after the block finds a value that is not finite.
    using Pair = double __attribute__((vector_size(16)));
    using Bits = int64_t __attribute__((vector_size(16)));
    const Bits magnitude = {0x7fffffffffffffff, 0x7fffffffffffffff};
    Pair sum = {sums_[0].sum, sums_[1].sum};
    Pair comp = {sums_[0].comp, sums_[1].comp};
    Pair check = {0.0, 0.0};
    const size_t end = samples.size() / 2 * 2;
    for (size_t i = 0; i < end; i += 2) {
        const Pair x = {static_cast<double>(samples[i]), static_cast<double>(samples[i + 1])};
        const Pair t = sum + x;
        const Pair big_sum = (sum - t) + x;
        const Pair big_x = (x - t) + sum;
        const Pair abs_sum = reinterpret_cast<Pair>(reinterpret_cast<Bits>(sum) & magnitude);
        const Pair abs_x = reinterpret_cast<Pair>(reinterpret_cast<Bits>(x) & magnitude);
        comp += abs_sum >= abs_x ? big_sum : big_x;
        sum = t;
        check += x - x;
    }
    sums_[0] = NeumaierSum{sum[0], comp[0]};
    sums_[1] = NeumaierSum{sum[1], comp[1]};
    if (check[0] == 0.0 && check[1] == 0.0) {
        frames_ += end / 2;
        return;
    }
    // The sums after a value that is not finite are never read; the frames before it count.
    valid_ = false;
    for (size_t i = 0; i < end; i += 2) {
        if (!std::isfinite(samples[i]) || !std::isfinite(samples[i + 1])) break;
        ++frames_;
    }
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

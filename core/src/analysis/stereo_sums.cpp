/*
 * Keeps running double-precision energy sums of left, right, their difference and their product,
 * gathered frame by frame through add. check marks the stream unfit once any frame is malformed.
 * The difference and cross sums grow only when the constructor enables them. mono, correlation and
 * balance read the finished sums.
 */
#include "analysis/stereo_sums.h"

#include <algorithm>
#include <cmath>

namespace quorvik {

void StereoSums::check(std::span<const float> frame, uint64_t channels) {
    // Invalidity is permanent: once cleared, later frames are not examined.
    if (!valid_) return;
    if (frame.size() != channels) {
        valid_ = false;
        return;
    }
    for (const float x : frame) {
        if (!std::isfinite(x)) {
            valid_ = false;
            return;
        }
    }
}

void StereoSums::add(float left, float right) {
    const double l = left;
    const double r = right;
    sum_left2_ += l * l;
    sum_right2_ += r * r;
    if (with_difference_) {
        const double d = l - r;
        sum_diff2_ += d * d;
        // Exact sample equality, counted so that a bit-identical pair is reported mono without the
        // dB test.
        if (left == right) ++identical_frames_;
    }
    if (with_cross_) sum_cross_ += l * r;
}

bool StereoSums::mono(uint64_t frames) const {
    const double s = sum_left2_ + sum_right2_;
    if (s == 0.0 || sum_left2_ < 0.0 || sum_right2_ < 0.0 || sum_diff2_ < 0.0) return false;
    if (!std::isfinite(s) || !std::isfinite(sum_diff2_) || frames == 0) return false;
    if (identical_frames_ == frames) return true;
    // Mono when the difference lies more than 60 dB below the sum.
    return 10.0 * std::log10(std::max(sum_diff2_ / s, 1e-30)) < -60.0;
}

std::optional<double> StereoSums::correlation() const {
    // The negated comparisons reject zero, negative and NaN sums alike.
    if (!(sum_left2_ > 0.0) || !(sum_right2_ > 0.0)) return std::nullopt;
    if (!std::isfinite(sum_left2_) || !std::isfinite(sum_right2_) || !std::isfinite(sum_cross_)) {
        return std::nullopt;
    }
    // Dividing by each root in turn never forms the product of the two sums, which could overflow;
    // rounding can still push c just past ±1, hence the clamp.
    const double c = sum_cross_ / std::sqrt(sum_left2_) / std::sqrt(sum_right2_);
    return std::min(1.0, std::max(-1.0, c));
}

StereoBalance StereoSums::balance() const {
    StereoBalance b;
    if (!std::isfinite(sum_left2_) || !std::isfinite(sum_right2_)) return b;
    if (sum_left2_ < 0.0 || sum_right2_ < 0.0) return b;
    if (sum_left2_ > 0.0 && sum_right2_ > 0.0) {
        b.state = StereoBalance::State::Measured;
        // 10·log10(R/L) as a difference of logs: a right channel with four times the energy of the
        // left gives about +6.02 dB.
        b.balance_db =
            static_cast<float>(10.0 * (std::log10(sum_right2_) - std::log10(sum_left2_)));
    } else if (sum_left2_ == 0.0) {
        b.state = sum_right2_ > 0.0 ? StereoBalance::State::LeftSilent
                                    : StereoBalance::State::NotMeasured;
    } else {
        b.state = StereoBalance::State::RightSilent;
    }
    return b;
}

}  // namespace quorvik

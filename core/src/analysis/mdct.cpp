#include "analysis/mdct.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvik {
namespace {

// acc[k] += a·column[k] for every bin: the bins are independent, so the compiler may run many
// of them at once while each keeps its own order of additions.
void accumulate_column(float* __restrict acc, const float* __restrict column, float a) {
    for (size_t k = 0; k < DirectMdct::bins; ++k) acc[k] = acc[k] + a * column[k];
}

}  // namespace

DirectMdct::DirectMdct() : window_(length), table_(bins * length) {
    const float window_step = static_cast<float>(std::numbers::pi / 2048.0);
    const float table_step = static_cast<float>(std::numbers::pi / 1024.0);
    for (size_t n = 0; n < length; ++n) {
        window_[n] = std::sin((static_cast<float>(n) + 0.5f) * window_step);
    }
    for (size_t n = 0; n < length; ++n) {
        const float phase = (static_cast<float>(n) + 512.5f) * table_step;
        float* column = &table_[n * bins];
        for (size_t k = 0; k < bins; ++k) {
            column[k] = std::cos(phase * (static_cast<float>(k) + 0.5f));
        }
    }
}

const DirectMdct& DirectMdct::shared() {
    static const DirectMdct instance;
    return instance;
}

void DirectMdct::transform(std::span<const float, length> x, std::span<float, bins> out) const {
    std::fill(out.begin(), out.end(), -0.0f);
    for (size_t n = 0; n < length; ++n) {
        accumulate_column(out.data(), &table_[n * bins], x[n] * window_[n]);
    }
}

MdctCutoffTest::MdctCutoffTest(const DirectMdct& mdct)
    : mdct_(&mdct), input_(DirectMdct::length), coefficients_(DirectMdct::bins) {
    previous_.reserve(DirectMdct::bins);
    current_.reserve(DirectMdct::bins);
}

void MdctCutoffTest::push(float mono) {
    current_.push_back(mono);
    if (current_.size() < DirectMdct::bins) return;
    ++blocks_;
    if (blocks_ % block_stride == 0 && has_previous_ && frames_ < max_frames) analyse_frame();
    std::swap(previous_, current_);
    current_.clear();
    has_previous_ = true;
}

void MdctCutoffTest::analyse_frame() {
    std::copy(previous_.begin(), previous_.end(), input_.begin());
    std::copy(current_.begin(), current_.end(), input_.begin() + DirectMdct::bins);
    mdct_->transform(std::span<const float, DirectMdct::length>(input_.data(), input_.size()),
                     std::span<float, DirectMdct::bins>(coefficients_.data(), coefficients_.size()));
    ++frames_;
    if (const auto cutoff = frame_cutoff(coefficients_)) {
        cutoff_fraction_sum_ += static_cast<double>(cutoff->bin) / 1024.0;
        level_above_sum_ += cutoff->level_db;
        ++cutoff_frames_;
    }
}

std::optional<MdctCutoffTest::FrameCutoff> MdctCutoffTest::frame_cutoff(
    std::span<const float> coefficients) {
    float m = 0.0f;
    for (const float v : coefficients) m = std::fmax(m, std::fabs(v));  // NaN skipped
    if (m < 1e-7f) return std::nullopt;
    // 80 dB below the strongest bin.
    const float threshold = m * 1e-4f;
    size_t b = coefficients.size();
    for (size_t k = coefficients.size(); k-- > 0;) {
        if (std::fabs(coefficients[k]) > threshold) {
            b = k;
            break;
        }
    }
    // Only an infinite strongest bin leaves every bin at or below the threshold.
    if (b == coefficients.size()) return std::nullopt;
    if (b >= min_full_band_bin) return std::nullopt;
    double sum = 0.0;
    size_t count = 0;
    for (size_t k = b + level_gap; k < coefficients.size(); ++k) {
        const float term = 20.0f * std::log10(std::fmax(std::fabs(coefficients[k]) / m, 1e-12f));
        sum += static_cast<double>(term);
        ++count;
    }
    return FrameCutoff{b, sum / static_cast<double>(count)};
}

MdctCutoffSummary MdctCutoffTest::summary() const {
    MdctCutoffSummary s;
    if (frames_ == 0) return s;
    s.cutoff_share = static_cast<float>(cutoff_frames_) / static_cast<float>(frames_);
    if (cutoff_frames_ > 0) {
        const double c = static_cast<double>(cutoff_frames_);
        s.cutoff_fraction = cutoff_fraction_sum_ / c;
        s.level_above_cutoff_db = static_cast<float>(level_above_sum_ / c);
    }
    return s;
}

}  // namespace quorvik

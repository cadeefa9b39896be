/*
 * Builds the sine window and a cosine table stored in 8-bin chunks, then computes each MDCT bin as
 * a direct f32 sum over 2048 windowed samples, eight bins and up to four frames at a time.
 * MdctCutoffTest groups mono samples into 1024-sample blocks and joins every fourth block with the
 * one before it into a 2048-sample frame. Up to eight frames wait in a batch, and settle
 * transforms them together and adds each frame's cutoff to running sums. Every reader calls settle
 * first.
 */
#include "analysis/mdct.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace quorvik {
namespace {

using Lanes = float __attribute__((vector_size(16)));
constexpr size_t lanes = 4;
// Eight bins per chunk fill exactly two Lanes, the low and high accumulators below.
constexpr size_t chunk = DirectMdct::table_chunk;
// Frames whose accumulators stay in registers together.
constexpr size_t frame_group = 4;

Lanes load(const float* p) {
    Lanes v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

void store(float* p, Lanes v) { __builtin_memcpy(p, &v, sizeof v); }

// The bins of one chunk for `F` frames: acc[f] += a[f][n]·table(k, n) for n in order, every
// lane one bin with its own sum; the chunk's table entries are read once for all F frames.
template <size_t F>
void transform_chunk(const float* __restrict rows, const float* __restrict weighted,
                     float* __restrict out) {
    std::array<Lanes, F> low;
    std::array<Lanes, F> high;
    // -0.0 is the identity of addition, so the first add returns the first product bit for bit,
    // even a zero with its sign, as a scalar sum begun from -0 would.
    const Lanes zero = {-0.0f, -0.0f, -0.0f, -0.0f};
    low.fill(zero);
    high.fill(zero);
    for (size_t n = 0; n < DirectMdct::length; ++n) {
        // index() stores k % 8 innermost, so rows + n·chunk holds this n's eight entries: t0 has
        // bins k0..k0+3 and t1 has bins k0+4..k0+7.
        const Lanes t0 = load(rows + n * chunk);
        const Lanes t1 = load(rows + n * chunk + lanes);
#pragma GCC unroll 4
        for (size_t f = 0; f < F; ++f) {
            // weighted is frame-major with stride length. The same n of each frame is broadcast,
            // and each frame keeps its own accumulators, so every bin is still summed n by n.
            const float a = weighted[f * DirectMdct::length + n];
            const Lanes av = {a, a, a, a};
            low[f] = low[f] + av * t0;
            high[f] = high[f] + av * t1;
        }
    }
    for (size_t f = 0; f < F; ++f) {
        store(out + f * DirectMdct::bins, low[f]);
        store(out + f * DirectMdct::bins + lanes, high[f]);
    }
}

// frames is count - f0 capped at frame_group, so it is 1 to 4 and the default branch takes exactly
// 4.
void transform_group(size_t frames, const float* rows, const float* weighted, float* out) {
    switch (frames) {
        case 1:
            transform_chunk<1>(rows, weighted, out);
            break;
        case 2:
            transform_chunk<2>(rows, weighted, out);
            break;
        case 3:
            transform_chunk<3>(rows, weighted, out);
            break;
        default:
            transform_chunk<4>(rows, weighted, out);
            break;
    }
}

}  // namespace

DirectMdct::DirectMdct() : window_(length), table_(bins * length) {
    // Example: n = 0 gives sin(π/4096) ≈ 0.000767, and the window peaks between n = 1023 and 1024.
    const float window_step = static_cast<float>(std::numbers::pi / 2048.0);
    const float table_step = static_cast<float>(std::numbers::pi / 1024.0);
    for (size_t n = 0; n < length; ++n) {
        window_[n] = std::sin((static_cast<float>(n) + 0.5f) * window_step);
    }
    for (size_t n = 0; n < length; ++n) {
        // 512.5 is length/4 + 1/2. The phase and its product with k + 0.5 are both formed in f32.
        const float phase = (static_cast<float>(n) + 512.5f) * table_step;
        for (size_t k = 0; k < bins; ++k) {
            table_[index(k, n)] = std::cos(phase * (static_cast<float>(k) + 0.5f));
        }
    }
}

const DirectMdct& DirectMdct::shared() {
    static const DirectMdct instance;
    return instance;
}

void DirectMdct::transform(std::span<const float, length> x, std::span<float, bins> out) const {
    transform_batch(x, out);
}

void DirectMdct::transform_batch(std::span<const float> x, std::span<float> out) const {
    // Only whole frames count. A 5000-sample x and a 4096-float out give count = min(2, 4, 8) = 2,
    // and count 0 writes nothing.
    const size_t count = std::min({x.size() / length, out.size() / bins, max_batch});
    // The windowed inputs, x[n]·window[n] in f32 as the sum takes them.
    std::array<float, max_batch * length> weighted;
    for (size_t f = 0; f < count; ++f) {
        for (size_t n = 0; n < length; ++n)
            weighted[f * length + n] = x[f * length + n] * window_[n];
    }
    // Bins are the outer loop. Each chunk's rows are read once per group, e.g. count 6 runs
    // transform_chunk<4> on frames 0 to 3, then <2> on frames 4 and 5.
    for (size_t k0 = 0; k0 < bins; k0 += chunk) {
        const float* rows = &table_[index(k0, 0)];
        for (size_t f0 = 0; f0 < count; f0 += frame_group) {
            transform_group(std::min(frame_group, count - f0), rows, &weighted[f0 * length],
                            &out[f0 * bins + k0]);
        }
    }
}

MdctCutoffTest::MdctCutoffTest(const DirectMdct& mdct)
    : mdct_(&mdct),
      batch_input_(DirectMdct::max_batch * DirectMdct::length),
      batch_output_(DirectMdct::max_batch * DirectMdct::bins),
      coefficients_(DirectMdct::bins) {
    previous_.reserve(DirectMdct::bins);
    current_.reserve(DirectMdct::bins);
}

void MdctCutoffTest::push(float mono) {
    current_.push_back(mono);
    // A trailing partial block is never transformed.
    if (current_.size() < DirectMdct::bins) return;
    ++blocks_;
    // blocks_ 4, 8, 12… close frames from blocks 3+4, 7+8 and so on. After 240 frames, blocks are
    // only counted.
    if (blocks_ % block_stride == 0 && has_previous_ && frames_ < max_frames) close_frame();
    // previous_ now holds the block just completed. clear empties the older one but keeps its
    // capacity.
    std::swap(previous_, current_);
    current_.clear();
    has_previous_ = true;
}

void MdctCutoffTest::close_frame() {
    const auto input = batch_input_.begin() + static_cast<ptrdiff_t>(waiting_ * DirectMdct::length);
    std::copy(previous_.begin(), previous_.end(), input);
    std::copy(current_.begin(), current_.end(), input + DirectMdct::bins);
    ++waiting_;
    ++frames_;
    // 240 frames is 30 full batches, so both conditions settle at the same push.
    if (waiting_ == DirectMdct::max_batch || frames_ == max_frames) settle();
}

void MdctCutoffTest::settle() {
    // With nothing waiting, coefficients_ keeps the last transformed frame, or zeros before any
    // frame, so readers may call this repeatedly.
    if (waiting_ == 0) return;
    mdct_->transform_batch(
        std::span<const float>(batch_input_.data(), waiting_ * DirectMdct::length),
        std::span<float>(batch_output_.data(), waiting_ * DirectMdct::bins));
    for (size_t f = 0; f < waiting_; ++f) {
        const std::span<const float> frame(&batch_output_[f * DirectMdct::bins], DirectMdct::bins);
        if (const auto cutoff = frame_cutoff(frame)) {
            cutoff_fraction_sum_ += static_cast<double>(cutoff->bin) / 1024.0;
            level_above_sum_ += cutoff->level_db;
            ++cutoff_frames_;
        }
    }
    const auto last =
        batch_output_.begin() + static_cast<ptrdiff_t>((waiting_ - 1) * DirectMdct::bins);
    std::copy(last, last + DirectMdct::bins, coefficients_.begin());
    waiting_ = 0;
}

uint32_t MdctCutoffTest::cutoff_frames() {
    settle();
    return cutoff_frames_;
}

const std::vector<float>& MdctCutoffTest::coefficients() {
    settle();
    return coefficients_;
}

std::optional<MdctCutoffTest::FrameCutoff> MdctCutoffTest::frame_cutoff(
    std::span<const float> coefficients) {
    float m = 0.0f;
    for (const float v : coefficients) m = std::fmax(m, std::fabs(v));  // NaN skipped
    if (m < 1e-7f) return std::nullopt;
    // 80 dB below the strongest bin.
    const float threshold = m * 1e-4f;
    size_t b = coefficients.size();
    // The scan runs downward, so b is the highest bin above the threshold. With m = 1 the
    // threshold is 1e-4, and a lone 2e-4 at bin 700 gives b = 700.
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
    // With 1024 coefficients b ≤ 941, so this loop starts at bin 949 at the latest and averages at
    // least 75 bins.
    for (size_t k = b + level_gap; k < coefficients.size(); ++k) {
        // The floor of 1e-12 (−240 dB) keeps zero and NaN bins finite. A bin at m·0.001 adds −60.
        const float term = 20.0f * std::log10(std::fmax(std::fabs(coefficients[k]) / m, 1e-12f));
        sum += static_cast<double>(term);
        ++count;
    }
    return FrameCutoff{b, sum / static_cast<double>(count)};
}

MdctCutoffSummary MdctCutoffTest::summary() {
    settle();
    MdctCutoffSummary s;
    if (frames_ == 0) return s;
    s.cutoff_share = static_cast<float>(cutoff_frames_) / static_cast<float>(frames_);
    // cutoff_share is set even at 0, while fraction and level stay absent.
    if (cutoff_frames_ > 0) {
        const double c = static_cast<double>(cutoff_frames_);
        s.cutoff_fraction = cutoff_fraction_sum_ / c;
        s.level_above_cutoff_db = static_cast<float>(level_above_sum_ / c);
    }
    return s;
}

}  // namespace quorvik

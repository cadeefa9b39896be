/*
 * Measures BS.1770 loudness: each frame is K-weighted and its channel powers are summed. That
 * power slides through a 400 ms momentary window and a 3 s short-term window, each kept as a
 * compensated running sum over a ring buffer. Every 100 ms hop the window means become blocks, and
 * the largest window sums are kept with their start frame. integrated gates the momentary blocks,
 * peaks reports the loudest windows, and loudness_range flushes silence through the meter before
 * gating the short-term blocks.
 */
#include "analysis/loudness.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvik {

namespace {

// ITU-R BS.1770 K-weighting at 48 kHz: b0, b1, b2, a1, a2 of each stage.
struct StageRow {
    double b0, b1, b2, a1, a2;
};
constexpr StageRow shelf_48k = {1.53512485958697, -2.69169618940638, 1.19839281085285,
                                -1.69065929318241, 0.73248077421585};
constexpr StageRow high_pass_48k = {1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};

// Pi times each stage's frequency (about 1681.97 Hz and 38.135 Hz), and tan(X / 48000): the
// bilinear warping is matched at the stage's own frequency when moving to another rate.
constexpr double shelf_x = 5284.078578647626;
constexpr double shelf_k48 = 0.11053183227049436;
constexpr double high_pass_x = 119.80611514558424;
constexpr double high_pass_k48 = 0.0024959659153412648;

constexpr uint32_t reference_rate = 48000;

// Maps a 48 kHz stage to `sample_rate` through the analogue prototype (bilinear transform).
KWeightingStage derive_stage(const StageRow& row, double x, double k48, uint32_t sample_rate,
                             bool keep_numerator) {
    // At 48 kHz the row is used unchanged, since u would be 1 there.
    KWeightingStage stage;
    if (sample_rate == reference_rate) {
        stage.b0 = row.b0;
        stage.b1 = row.b1;
        stage.b2 = row.b2;
        stage.a1 = row.a1;
        stage.a2 = row.a2;
        return stage;
    }
    // u compares the 48 kHz prewarp with that of the new rate. n and d recover the prototype's
    // numerator and denominator terms from the 48 kHz row; scaling by u and transforming back
    // gives the new coefficients, all divided by the new a0 (`a`).
    const double u = k48 / std::tan(x / static_cast<double>(sample_rate));
    const double u2 = u * u;
    const double n0 = row.b0 + row.b1 + row.b2;
    const double n1 = row.b0 - row.b2;
    const double n2 = row.b0 - row.b1 + row.b2;
    const double d0 = 1.0 + row.a1 + row.a2;
    const double d1 = 1.0 - row.a2;
    const double d2 = 1.0 - row.a1 + row.a2;
    const double a = d0 + 2.0 * d1 * u + d2 * u2;
    stage.a1 = 2.0 * (d0 - d2 * u2) / a;
    stage.a2 = (d0 - 2.0 * d1 * u + d2 * u2) / a;
    // keep_numerator leaves the 48 kHz numerator in place and remaps only the poles.
    if (keep_numerator) {
        stage.b0 = row.b0;
        stage.b1 = row.b1;
        stage.b2 = row.b2;
    } else {
        stage.b0 = (n0 + 2.0 * n1 * u + n2 * u2) / a;
        stage.b1 = 2.0 * (n0 - n2 * u2) / a;
        stage.b2 = (n0 - 2.0 * n1 * u + n2 * u2) / a;
    }
    return stage;
}

// Converts a mean-square power to LUFS with the −0.691 offset; a power of 1 gives −0.691.
double to_lufs(double power) { return 10.0 * std::log10(power) - 0.691; }

// Replaces `leaving` by `entering` in a Neumaier-compensated window sum.
[[gnu::always_inline]] inline void slide(double& sum, double& comp, double leaving,
                                         double entering) {
    // Two Neumaier steps: e1 is the rounding error of removing `leaving` and e2 that of adding
    // `entering`. Both fold into comp, and the window's sum is sum + comp.
    const double t = sum - leaving;
    const double e1 =
        std::abs(sum) >= std::abs(leaving) ? (sum - t) - leaving : sum + (-leaving - t);
    const double n = t + entering;
    const double e2 = std::abs(entering) > std::abs(t) ? (entering - n) + t : (t - n) + entering;
    comp = e2 + (e1 + comp);
    sum = n;
}

}  // namespace

KWeighting::KWeighting(uint32_t sample_rate)
    : shelf(derive_stage(shelf_48k, shelf_x, shelf_k48, sample_rate, false)),
      high_pass(derive_stage(high_pass_48k, high_pass_x, high_pass_k48, sample_rate, true)) {}

// At 48000 Hz the hop is 4800 frames, the momentary window 19200 frames and the short-term window
// 144000. The first block of each window falls when that window first fills.
LoudnessMeter::LoudnessMeter(uint64_t channels, uint32_t sample_rate)
    : channels_(channels),
      weighting_(KWeighting(sample_rate)),
      hop_(sample_rate / 10),
      momentary_len_(static_cast<uint64_t>(std::round(0.4 * static_cast<double>(sample_rate)))),
      short_term_len_(3 * static_cast<uint64_t>(sample_rate)),
      sample_rate_(sample_rate),
      next_momentary_block_(momentary_len_),
      next_short_term_block_(short_term_len_) {
    momentary_ring_.assign(momentary_len_, 0.0);
    short_term_ring_.assign(short_term_len_, 0.0f);
}

void LoudnessMeter::push_frame(std::span<const float> frame) {
    // A bad frame turns the meter off for good, and finish then leaves the measurements untouched.
    if (!valid_) return;
    if (frame.size() != channels_ || frame.empty() ||
        !std::all_of(frame.begin(), frame.end(), [](float v) { return std::isfinite(v); })) {
        valid_ = false;
        return;
    }

    // The squared outputs summed in channel order (a second lane of a mono meter idles).
    const bool stereo = frame.size() == 2;
    // Lane 1 carries the second channel only for two-channel frames; otherwise it gets 0.
    const KWeightingLanes::Lanes y = weighting_.process(KWeightingLanes::Lanes{
        static_cast<double>(frame[0]), stereo ? static_cast<double>(frame[1]) : 0.0});
    double power = 0.0 + y[0] * y[0];
    if (stereo) power += y[1] * y[1];

    // The sums work in locals: the ring stores could otherwise alias them.
    double m_sum = momentary_sum_, m_comp = momentary_comp_;
    double s_sum = short_term_sum_, s_comp = short_term_comp_;
    slide(m_sum, m_comp, momentary_ring_[momentary_index_], power);
    momentary_ring_[momentary_index_] = power;
    momentary_index_ = momentary_index_ + 1 == momentary_len_ ? 0 : momentary_index_ + 1;

    // The short-term ring holds f32 values. A power that is not finite or too large for f32
    // disables the short-term measures for the rest of the stream, and from then on zeros enter
    // that ring.
    constexpr double largest_f32 = std::numeric_limits<float>::max();
    float g = 0.0f;
    if (std::isfinite(power) && power <= largest_f32) {
        if (short_term_valid_) g = static_cast<float>(power);
    } else {
        short_term_valid_ = false;
    }
    slide(s_sum, s_comp, static_cast<double>(short_term_ring_[short_term_index_]),
          static_cast<double>(g));
    short_term_ring_[short_term_index_] = g;
    short_term_index_ = short_term_index_ + 1 == short_term_len_ ? 0 : short_term_index_ + 1;

    momentary_sum_ = m_sum;
    momentary_comp_ = m_comp;
    short_term_sum_ = s_sum;
    short_term_comp_ = s_comp;

    ++frames_;
    // The compensation is added back before any comparison.
    const double m = m_sum + m_comp;
    const double s = s_sum + s_comp;

    // The window's start frame is frames_ minus its length, so it is 0 at frame 19200 at 48 kHz.
    if (frames_ >= momentary_len_) {
        if (std::isfinite(m) && m > max_momentary_) {
            max_momentary_ = m;
            max_momentary_start_ = frames_ - momentary_len_;
        }
        // Momentary blocks fall at frames 19200, 24000, 28800 and so on at 48 kHz. The momentary
        // gate is strict, while the short-term gate below is inclusive.
        if (frames_ == next_momentary_block_) {
            next_momentary_block_ += hop_;
            const double block = m / static_cast<double>(momentary_len_);
            if (block > gate_) momentary_blocks_.push_back(block);
        }
    }
    if (frames_ >= short_term_len_) {
        if (std::isfinite(s) && s > max_short_term_) {
            max_short_term_ = s;
            max_short_term_start_ = frames_ - short_term_len_;
        }
        if (frames_ == next_short_term_block_) {
            next_short_term_block_ += hop_;
            const double block = s / static_cast<double>(short_term_len_);
            if (block >= gate_ && short_term_valid_) short_term_blocks_.push_back(block);
        }
    }
}

std::optional<float> LoudnessMeter::integrated() const {
    // Absolute gate, then the relative gate 10 LU below the mean of the blocks that passed it.
    double sum = 0.0;
    uint64_t count = 0;
    for (double block : momentary_blocks_) {
        if (block > gate_) {
            sum += block;
            ++count;
        }
    }
    if (count == 0) return std::nullopt;
    // Dividing the mean power by 10 is the −10 LU gate: a mean of 0.02 puts it at 0.002.
    const double relative_gate = (sum / static_cast<double>(count)) / 10.0;
    sum = 0.0;
    count = 0;
    for (double block : momentary_blocks_) {
        if (block > relative_gate && block > gate_) {
            sum += block;
            ++count;
        }
    }
    if (count == 0) return std::nullopt;
    const double mean = sum / static_cast<double>(count);
    if (!(mean > 0.0) || !std::isfinite(mean)) return std::nullopt;
    return static_cast<float>(to_lufs(mean));
}

std::optional<LoudnessPeaks> LoudnessMeter::peaks() const {
    const double rate = static_cast<double>(sample_rate_);
    LoudnessPeaks peaks;
    const double pm = max_momentary_ / static_cast<double>(momentary_len_);
    if (pm > 0.0 && std::isfinite(pm)) {
        // Start frames become seconds: frame 48000 at 48 kHz is 1.0 s.
        peaks.momentary = WindowPeak{static_cast<double>(max_momentary_start_) / rate,
                                     static_cast<float>(to_lufs(pm))};
    }
    const double ps = max_short_term_ / static_cast<double>(short_term_len_);
    // The short-term peak is dropped once the short-term measures have been disabled.
    if (short_term_valid_ && ps > 0.0 && std::isfinite(ps)) {
        peaks.short_term = WindowPeak{static_cast<double>(max_short_term_start_) / rate,
                                      static_cast<float>(to_lufs(ps))};
    }
    if (!peaks.momentary && !peaks.short_term) return std::nullopt;
    return peaks;
}

std::optional<float> LoudnessMeter::loudness_range() {
    // Needs valid short-term data and at least one full short-term window.
    if (!short_term_valid_ || frames_ < short_term_len_) return std::nullopt;

    // 1.5 s of silence adds the short-term blocks of the stream's fade-out.
    const uint64_t flush = std::max<uint64_t>(1, (short_term_len_ + 1) / 2);
    const std::vector<float> zeros(channels_, 0.0f);
    // The flush runs through push_frame, so it also advances frames_, the maxima and the momentary
    // blocks; each call flushes again.
    for (uint64_t i = 0; i < flush; ++i) push_frame(zeros);

    // EBU Tech 3342: relative gate 20 LU below the mean, then the 10 % and 95 % percentiles.
    double sum = 0.0;
    uint64_t count = 0;
    for (double block : short_term_blocks_) {
        if (block >= gate_) {
            sum += block;
            ++count;
        }
    }
    if (count == 0) return std::nullopt;
    // Dividing by 100 is the −20 LU gate.
    const double relative_gate = (sum / static_cast<double>(count)) / 100.0;
    std::vector<double> kept;
    kept.reserve(short_term_blocks_.size());
    for (double block : short_term_blocks_) {
        if (block >= relative_gate && block >= gate_) kept.push_back(block);
    }
    if (kept.empty()) return std::nullopt;
    std::sort(kept.begin(), kept.end());
    // Rounded indices: with 21 kept blocks, last = 20, lo = 2 and hi = 19, and the range is
    // 10·log10 of the ratio of those two blocks.
    const double last = static_cast<double>(kept.size() - 1);
    const auto lo = static_cast<size_t>(std::round(0.1 * last));
    const auto hi = static_cast<size_t>(std::round(0.95 * last));
    return static_cast<float>(10.0 * std::log10(kept[hi] / kept[lo]));
}

// loudness_range runs last because its silent flush would otherwise change the integrated value
// and the peaks.
void LoudnessMeter::finish(Measurements& out) && {
    if (!valid_) return;
    out.integrated_lufs = integrated();
    out.loudness_peaks = peaks();
    out.loudness_range_lu = loudness_range();
}

}  // namespace quorvik

/*
 * Splits each stereo frame into mid and side and runs both through a high band (6 to 20 kHz) and a
 * middle band (1.5 to 5 kHz), each an eighth-order Butterworth band filter, then sums the four
 * filtered energies over half-second windows. Each window whose mid levels are loud enough adds to
 * running totals, and is counted as suspicious when its high-band side/mid ratio is low while the
 * middle band's is not. Frames arrive through push_frame or push_frames. With AVX2 and both bands
 * full, push_frames takes a four-lane vector path; otherwise it takes a two-lane path over locals.
 * Both paths carry the same filter history, window sums and window count. finish turns the totals
 * and the share of suspicious windows into the summary.
 */
#include "analysis/hf_stereo.h"

#include <algorithm>
#include <cmath>

namespace quorvik {

namespace {

// Twice the Q of each pole pair of an 8th-order Butterworth filter.
constexpr std::array<double, 4> section_divisors = {1.019591158, 1.202689774, 1.799952448,
                                                    5.125830896};
constexpr double two_pi = 6.283185307179586;

// Corner frequencies in Hz: each band is a high-pass at its low corner, followed by a low-pass at
// its high corner when the sample rate allows it.
constexpr double high_band_low_hz = 6000.0;
constexpr double high_band_high_hz = 20000.0;
constexpr double middle_band_low_hz = 1500.0;
constexpr double middle_band_high_hz = 5000.0;

// A window counts only when the mid signal of both bands exceeds this RMS.
constexpr double min_mid_rms = 0.001;
// Floor on the side/mid energy ratio before the logarithm, so a silent side reads -120 dB rather
// than minus infinity.
constexpr double ratio_floor = 1e-12;
// A window is suspicious when the high band's side sits at least 20 dB below its mid, the middle
// band's side at most 12 dB below its mid, and the two ratios differ by 12 dB or more; finish
// flags the stream when 70 % of counted windows are suspicious.
constexpr double high_ratio_max_db = -20.0;
constexpr double mid_ratio_min_db = -12.0;
constexpr double ratio_gap_min_db = 12.0;
constexpr double flagged_share = 0.7;

// Builds four biquads that share one corner but each take the Q of one Butterworth pole pair,
// using alpha = sin(w)/(2Q) with every coefficient divided by a0. At 48000 Hz and a 6000 Hz
// corner, w = π/4, so s = c ≈ 0.7071, and the first section's alpha is about 0.7071 / 1.0196 ≈
// 0.6935.
ButterworthCascade make_cascade(double corner_hz, uint32_t sample_rate, bool high_pass) {
    const double w = corner_hz * two_pi / static_cast<double>(sample_rate);
    const double s = std::sin(w);
    const double c = std::cos(w);
    ButterworthCascade cascade;
    cascade.high_pass_form = high_pass;
    for (size_t i = 0; i < cascade.sections.size(); ++i) {
        BiquadSection<double>& q = cascade.sections[i];
        const double alpha = s / section_divisors[i];
        const double a0 = 1.0 + alpha;
        q.a1 = -2.0 * c / a0;
        q.a2 = (1.0 - alpha) / a0;
        // The high-pass numerator is b0·(1, −2, 1) and the low-pass one b0·(1, 2, 1). run_wide
        // relies on this high-pass shape when it computes b0·((x − x1) − (x1 − x2)).
        if (high_pass) {
            q.b0 = (1.0 + c) / (2.0 * a0);
            q.b2 = q.b0;
            q.b1 = -2.0 * q.b0;
        } else {
            q.b0 = (1.0 - c) / (2.0 * a0);
            q.b2 = q.b0;
            q.b1 = 2.0 * q.b0;
        }
    }
    return cascade;
}

// A side energy one hundredth of the mid gives −20 dB. A zero mid can produce infinity or NaN,
// which std::max passes through, and the callers' finiteness checks drop such ratios.
double ratio_db(double side, double mid) {
    return 10.0 * std::log10(std::max(side / mid, ratio_floor));
}

// High −25 dB with middle −10 dB passes, with a gap of 15 dB. High −19 dB fails however wide the
// middle band is.
bool is_suspicious(double high_db, double mid_db) {
    return high_db <= high_ratio_max_db && mid_db >= mid_ratio_min_db &&
           mid_db - high_db >= ratio_gap_min_db;
}

// Both bands' filters side by side, section k of the high band in lanes 0 and 1 (mid, side)
// and of the middle band in lanes 2 and 3, with the window's energies in the same order.
struct WideBands {
    // One field of a section in its four lanes, aligned as the wide loop loads it.
    struct alignas(32) Quad {
        double lane[4];
    };
    using Section = BiquadSection<Quad>;
    // Sections 0 to 3 are both bands' high-pass halves and 4 to 7 their low-pass halves, so this
    // layout needs both filters full.
    Section sections[8];
    // Energies and outputs use the lanes' order: high mid, high side, middle mid, middle side.
    alignas(32) double energy[4];
    alignas(32) double outputs[4];
};

// run_wide is compiled for AVX2, so it may only be reached when this runtime check succeeds.
bool has_wide_lanes() { return __builtin_cpu_supports("avx2"); }

// Runs the frames from value `i` of `samples` through both bands, each lane exactly as the
// two-lane filters would, until the window is full, a frame is not finite or the samples
// end. Returns the value index where it stopped; `window_frames` counts the frames taken.
__attribute__((target("avx2"))) size_t run_wide(WideBands& w, std::span<const float> samples,
                                                size_t i, size_t end, uint64_t& window_frames,
                                                uint64_t window_len, bool& invalid) {
    using Wide = double __attribute__((vector_size(32)));
    // Coefficients and histories sit in vector locals for the whole run and are stored back at the
    // end.
    Wide b0[8], b1[8], b2[8], a1[8], a2[8], x1[8], x2[8], y1[8], y2[8];
    for (size_t k = 0; k < 8; ++k) {
        const WideBands::Section& q = w.sections[k];
        __builtin_memcpy(&b0[k], q.b0.lane, sizeof(Wide));
        __builtin_memcpy(&b1[k], q.b1.lane, sizeof(Wide));
        __builtin_memcpy(&b2[k], q.b2.lane, sizeof(Wide));
        __builtin_memcpy(&a1[k], q.a1.lane, sizeof(Wide));
        __builtin_memcpy(&a2[k], q.a2.lane, sizeof(Wide));
        __builtin_memcpy(&x1[k], q.x1.lane, sizeof(Wide));
        __builtin_memcpy(&x2[k], q.x2.lane, sizeof(Wide));
        __builtin_memcpy(&y1[k], q.y1.lane, sizeof(Wide));
        __builtin_memcpy(&y2[k], q.y2.lane, sizeof(Wide));
    }
    Wide energy, x;
    __builtin_memcpy(&energy, w.energy, sizeof(Wide));
    __builtin_memcpy(&x, w.outputs, sizeof(Wide));
    // Each pass takes one (left, right) pair. `end` and `i` are even, so samples[i + 1] is in
    // range.
    for (; i < end; i += 2) {
        // A non-finite frame stops the run before any state changes, and `i` is left on that
        // frame.
        if (!std::isfinite(samples[i]) || !std::isfinite(samples[i + 1])) {
            invalid = true;
            break;
        }
        const double left = static_cast<double>(samples[i]);
        const double right = static_cast<double>(samples[i + 1]);
        const double mid = (left + right) * 0.5;
        const double side = (left - right) * 0.5;
        Wide in = {mid, side, mid, side};
        // The four high-pass sections; the next loop runs the low-pass sections in the general
        // form.
        for (size_t k = 0; k < 4; ++k) {
            const Wide v = b0[k] * ((in - x1[k]) - (x1[k] - x2[k]));
            const Wide y = v - a1[k] * y1[k] - a2[k] * y2[k];
            // The histories shift, and this section's output becomes the next section's input.
            x2[k] = x1[k], x1[k] = in, y2[k] = y1[k], y1[k] = y, in = y;
        }
        for (size_t k = 4; k < 8; ++k) {
            const Wide v = b0[k] * in + b1[k] * x1[k] + b2[k] * x2[k];
            const Wide y = v - a1[k] * y1[k] - a2[k] * y2[k];
            x2[k] = x1[k], x1[k] = in, y2[k] = y1[k], y1[k] = y, in = y;
        }
        // After the eighth section the four lanes hold the band outputs, kept as the last outputs
        // and squared into the energies.
        x = in;
        energy += x * x;
        // On a full window `i` still moves past this frame, so the caller can close the window and
        // resume at the next frame.
        if (++window_frames == window_len) {
            i += 2;
            break;
        }
    }
    // Only the histories are written back, because the coefficients never change.
    for (size_t k = 0; k < 8; ++k) {
        WideBands::Section& q = w.sections[k];
        __builtin_memcpy(q.x1.lane, &x1[k], sizeof(Wide));
        __builtin_memcpy(q.x2.lane, &x2[k], sizeof(Wide));
        __builtin_memcpy(q.y1.lane, &y1[k], sizeof(Wide));
        __builtin_memcpy(q.y2.lane, &y2[k], sizeof(Wide));
    }
    __builtin_memcpy(w.energy, &energy, sizeof(Wide));
    __builtin_memcpy(w.outputs, &x, sizeof(Wide));
    return i;
}

}  // namespace

ButterworthCascade ButterworthCascade::high_pass(double corner_hz, uint32_t sample_rate) {
    return make_cascade(corner_hz, sample_rate, true);
}

ButterworthCascade ButterworthCascade::low_pass(double corner_hz, uint32_t sample_rate) {
    return make_cascade(corner_hz, sample_rate, false);
}

// At 24000 Hz the Nyquist frequency of 12000 Hz is below the high band's 20000 Hz, so that band
// keeps only its high-pass half and push_frames takes the general path. At 44100 Hz (Nyquist
// 22050) both bands are full.
BandFilter::BandFilter(double low_hz, double high_hz, uint32_t sample_rate)
    : high_pass(ButterworthCascade::high_pass(low_hz, sample_rate)) {
    if (static_cast<double>(sample_rate) / 2.0 > high_hz) {
        low_pass = ButterworthCascade::low_pass(high_hz, sample_rate);
    }
}

// Copies each section's coefficients into both lanes, high-pass sections first, so section_count_
// ends at 4 or 8.
StereoBandFilter::StereoBandFilter(const BandFilter& filter) {
    size_t n = 0;
    auto add = [&](const ButterworthCascade& cascade) {
        for (const BiquadSection<double>& q : cascade.sections) {
            sections_[n++] = Section{Lanes{q.b0, q.b0}, Lanes{q.b1, q.b1}, Lanes{q.b2, q.b2},
                                     Lanes{q.a1, q.a1}, Lanes{q.a2, q.a2}};
        }
    };
    add(filter.high_pass);
    if (filter.low_pass) add(*filter.low_pass);
    section_count_ = n;
}

// The window is half a second, rounded, and at least one frame: 24000 frames at 48000 Hz.
// stereo_filters_ is built from filters_, which works because filters_ is declared first.
HfStereoAnalyzer::HfStereoAnalyzer(uint32_t sample_rate)
    : window_len_(std::max<uint64_t>(
          1, static_cast<uint64_t>(std::round(0.5 * static_cast<double>(sample_rate))))),
      filters_{BandFilter(high_band_low_hz, high_band_high_hz, sample_rate),
               BandFilter(middle_band_low_hz, middle_band_high_hz, sample_rate)},
      stereo_filters_{StereoBandFilter(filters_[0]), StereoBandFilter(filters_[1])} {}

void HfStereoAnalyzer::push_frame(std::span<const float> frame) {
    // Once the analysis is invalidated, every later frame is ignored and finish yields nothing.
    if (state_ != State::Active) return;
    if (frame.size() != 2 || !std::isfinite(frame[0]) || !std::isfinite(frame[1])) {
        state_ = State::Invalidated;
        return;
    }
    const double left = static_cast<double>(frame[0]);
    const double right = static_cast<double>(frame[1]);
    const double mid = (left + right) * 0.5;
    const double side = (left - right) * 0.5;
    const StereoBandFilter::Lanes input = {mid, side};

    if (!primed_) {
        // Seeding the first section's input history makes the opening sample no step.
        for (StereoBandFilter& f : stereo_filters_) f.prime(input);
        primed_ = true;
    }
    const StereoBandFilter::Lanes high = stereo_filters_[0].process(input);
    const StereoBandFilter::Lanes middle = stereo_filters_[1].process(input);
    outputs_ = {high[0], high[1], middle[0], middle[1]};
    for (size_t i = 0; i < outputs_.size(); ++i) window_energy_[i] += outputs_[i] * outputs_[i];
    // The frame that fills the window closes it at once, so each window holds exactly window_len_
    // frames.
    if (++window_frames_ == window_len_) close_window();
}

void HfStereoAnalyzer::push_frames(std::span<const float> samples) {
    // A trailing odd value is ignored.
    const size_t end = samples.size() / 2 * 2;
    size_t i = 0;
    // The first frame primes the filters; filters without their low-pass half take the
    // general path.
    const bool full = stereo_filters_[0].is_full() && stereo_filters_[1].is_full();
    // Frames go through push_frame one by one until the filters are primed. If either band lacks
    // its low-pass half, every frame goes this way. push_frame ignores frames once the state is
    // invalid.
    for (; i < end && (!primed_ || !full); i += 2) push_frame(samples.subspan(i, 2));
    if (state_ != State::Active || i >= end) return;

    if (has_wide_lanes()) {
        push_frames_wide(samples, i);
        return;
    }
    // The same steps as `push_frame`, with the filters and sums in locals over the block.
    StereoBandFilter high_filter = stereo_filters_[0];
    StereoBandFilter middle_filter = stereo_filters_[1];
    std::array<double, 4> energy = window_energy_;
    uint64_t window_frames = window_frames_;
    std::array<double, 4> outputs = outputs_;
    for (; i < end; i += 2) {
        if (!std::isfinite(samples[i]) || !std::isfinite(samples[i + 1])) {
            state_ = State::Invalidated;
            break;
        }
        const double left = static_cast<double>(samples[i]);
        const double right = static_cast<double>(samples[i + 1]);
        const double mid = (left + right) * 0.5;
        const double side = (left - right) * 0.5;
        const StereoBandFilter::Lanes input = {mid, side};
        const StereoBandFilter::Lanes high = high_filter.process_full(input);
        const StereoBandFilter::Lanes middle = middle_filter.process_full(input);
        outputs = {high[0], high[1], middle[0], middle[1]};
        for (size_t k = 0; k < outputs.size(); ++k) energy[k] += outputs[k] * outputs[k];
        // close_window reads and clears the members, so the locals are stored before the call and
        // reloaded after it, as zero energies and zero frames.
        if (++window_frames == window_len_) {
            window_energy_ = energy;
            window_frames_ = window_frames;
            close_window();
            energy = window_energy_;
            window_frames = window_frames_;
        }
    }
    // The locals are written back even after a bad frame, so the frames before it stay counted.
    stereo_filters_[0] = high_filter;
    stereo_filters_[1] = middle_filter;
    window_energy_ = energy;
    window_frames_ = window_frames;
    outputs_ = outputs;
}

// Lane 2·band + lane holds that band's mid (lane 0) or side (lane 1), the order run_wide expects.
void HfStereoAnalyzer::push_frames_wide(std::span<const float> samples, size_t i) {
    WideBands w;
    for (size_t k = 0; k < 8; ++k) {
        WideBands::Section& q = w.sections[k];
        for (size_t band = 0; band < 2; ++band) {
            const StereoBandFilter::Section& f = stereo_filters_[band].sections_[k];
            for (size_t lane = 0; lane < 2; ++lane) {
                const size_t at = 2 * band + lane;
                q.b0.lane[at] = f.b0[lane], q.b1.lane[at] = f.b1[lane], q.b2.lane[at] = f.b2[lane];
                q.a1.lane[at] = f.a1[lane], q.a2.lane[at] = f.a2[lane];
                q.x1.lane[at] = f.x1[lane], q.x2.lane[at] = f.x2[lane];
                q.y1.lane[at] = f.y1[lane], q.y2.lane[at] = f.y2[lane];
            }
        }
    }
    std::copy(window_energy_.begin(), window_energy_.end(), w.energy);
    std::copy(outputs_.begin(), outputs_.end(), w.outputs);
    const size_t end = samples.size() / 2 * 2;
    bool invalid = false;
    // run_wide returns at a full window, at a bad frame or at the end. It advances window_frames_
    // through its reference, so a full window is seen here and closed with the same handover as
    // the general path.
    while (i < end && !invalid) {
        i = run_wide(w, samples, i, end, window_frames_, window_len_, invalid);
        if (window_frames_ == window_len_) {
            std::copy(std::begin(w.energy), std::end(w.energy), window_energy_.begin());
            close_window();
            std::copy(window_energy_.begin(), window_energy_.end(), w.energy);
        }
    }
    if (invalid) state_ = State::Invalidated;
    // Only the histories return to the two-lane filters, so a later call on either path continues
    // from the same state.
    for (size_t k = 0; k < 8; ++k) {
        const WideBands::Section& q = w.sections[k];
        for (size_t band = 0; band < 2; ++band) {
            StereoBandFilter::Section& f = stereo_filters_[band].sections_[k];
            f.x1 = StereoBandFilter::Lanes{q.x1.lane[2 * band], q.x1.lane[2 * band + 1]};
            f.x2 = StereoBandFilter::Lanes{q.x2.lane[2 * band], q.x2.lane[2 * band + 1]};
            f.y1 = StereoBandFilter::Lanes{q.y1.lane[2 * band], q.y1.lane[2 * band + 1]};
            f.y2 = StereoBandFilter::Lanes{q.y2.lane[2 * band], q.y2.lane[2 * band + 1]};
        }
    }
    std::copy(std::begin(w.energy), std::end(w.energy), window_energy_.begin());
    std::copy(std::begin(w.outputs), std::end(w.outputs), outputs_.begin());
}

// A window counts only when both mid RMS values exceed the floor. With 24000 frames, a mid energy
// of 0.024 gives an RMS of exactly 0.001, and that window is skipped.
void HfStereoAnalyzer::close_window() {
    const double len = static_cast<double>(window_len_);
    const std::array<double, 4>& e = window_energy_;
    if (std::sqrt(e[0] / len) > min_mid_rms && std::sqrt(e[2] / len) > min_mid_rms) {
        const double high_db = ratio_db(e[1], e[0]);
        const double mid_db = ratio_db(e[3], e[2]);
        if (std::isfinite(high_db) && std::isfinite(mid_db)) {
            ++windows_;
            // Counted windows add all four energies, so finish compares ratios of summed energies,
            // not an average of per-window ratios.
            for (size_t i = 0; i < e.size(); ++i) total_energy_[i] += e[i];
            if (is_suspicious(high_db, mid_db)) ++suspicious_;
        }
    }
    // Every window, counted or not, starts again from zero.
    window_energy_.fill(0.0);
    window_frames_ = 0;
}

// Flagging needs both a high share and suspicious overall ratios. With 10 counted windows of which
// 7 are suspicious, the share is 0.7, and the stream is flagged only if the ratios of the summed
// energies are suspicious too.
std::optional<HfStereoSummary> HfStereoAnalyzer::finish() const {
    if (state_ != State::Active || windows_ < 3) return std::nullopt;
    const std::array<double, 4>& t = total_energy_;
    const double high_db = ratio_db(t[1], t[0]);
    const double mid_db = ratio_db(t[3], t[2]);
    if (!std::isfinite(high_db) || !std::isfinite(mid_db)) return std::nullopt;
    const double share = static_cast<double>(suspicious_) / static_cast<double>(windows_);
    return HfStereoSummary{static_cast<float>(high_db), static_cast<float>(mid_db),
                           static_cast<float>(share),
                           share >= flagged_share && is_suspicious(high_db, mid_db)};
}

}  // namespace quorvik

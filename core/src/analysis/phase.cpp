/*
 * Slides a periodic Hann window of N = fft_length pairs over the stereo stream with half overlap.
 * Each full window is shifted by its least-magnitude sample, has its weighted mean removed and is
 * transformed channel by channel. Its bin powers and cross term are then summed for four bands and
 * overall. BandCorrelation turns each frame's sums into a clamped correlation and keeps running
 * figures, which finish copies out with each band's edges.
 */
#include "analysis/phase.h"

#include <algorithm>
#include <cmath>

namespace quorvik {

namespace {

constexpr double two_pi = 6.283185307179586;
constexpr double lowest_hz = 20.0;
constexpr double highest_hz = 20000.0;
constexpr std::array<double, 5> band_edges_hz = {20.0, 200.0, 2000.0, 6000.0, 20000.0};
// A band needs this much power in both channels in a frame to be measured.
constexpr double min_power = 1e-6;

double clamp_unit(double c) { return std::min(std::max(c, -1.0), 1.0); }

}  // namespace

float least_magnitude(float kept, float v) {
    const float av = std::abs(v), ak = std::abs(kept);
    // Equal magnitudes prefer the non-negative value: kept = -0.25, v = 0.25 returns 0.25.
    return av < ak || (av == ak && std::signbit(kept) && !std::signbit(v)) ? v : kept;
}

void BandCorrelation::add_frame(double pl, double pr, double x, double t_s) {
    // The test is negated so that a NaN also fails. Such a frame changes no statistic at all.
    if (!(pl > min_power && pr > min_power && std::isfinite(pl) && std::isfinite(pr) &&
          std::isfinite(x))) {
        return;
    }
    // Dividing by each root in turn never forms pl·pr, and the clamp catches rounding past ±1.
    // Example: pl = 4, pr = 1, x = 2 gives 1.
    const float cf = static_cast<float>(clamp_unit(x / std::sqrt(pl) / std::sqrt(pr)));
    if (measured == 0) {
        measured = 1;
        min_time_s = t_s;
        min_correlation = cf;
        frames = 1;
    } else {
        ++frames;
        // Only a strictly lower value moves the minimum, so a tie keeps the earliest time.
        if (cf < min_correlation) {
            min_correlation = cf;
            min_time_s = t_s;
        }
    }
    if (cf <= -0.5f) ++count_le_minus_half;
    sum_pl += pl;
    sum_pr += pr;
    sum_cross += x;
    // The running figure comes from the summed powers, so louder frames weigh more. If a sum stops
    // being finite, this frame's value is reported.
    if (sum_pl > 0.0 && sum_pr > 0.0 && std::isfinite(sum_pl) && std::isfinite(sum_pr) &&
        std::isfinite(sum_cross)) {
        correlation =
            static_cast<float>(clamp_unit(sum_cross / std::sqrt(sum_pl) / std::sqrt(sum_pr)));
    } else {
        correlation = cf;
    }
    share_le_minus_half = static_cast<double>(count_le_minus_half) / static_cast<double>(frames);
}

uint64_t PhaseAnalyzer::fft_length(uint32_t sample_rate) {
    // This is the ceiling of rate/5, raised to the next power of two. 48000 Hz gives 9600, so N =
    // 16384, and 8000 Hz gives 1600, so N = 2048.
    const uint64_t fifth = (static_cast<uint64_t>(sample_rate) + 4) / 5;
    uint64_t n = 1;
    while (n < fifth) n *= 2;
    return n;
}

PhaseAnalyzer::PhaseAnalyzer(uint32_t sample_rate)
    : n_(fft_length(sample_rate)),
      sample_rate_(sample_rate),
      window_(n_),
      left_(n_),
      right_(n_),
      fft_(n_, 2) {
    double sum_sq = 0.0;
    for (uint64_t i = 0; i < n_; ++i) {
        window_[i] =
            0.5 - 0.5 * std::cos(two_pi * static_cast<double>(i) / static_cast<double>(n_));
        sum_sq += window_[i] * window_[i];
    }
    // The scale cancels in every correlation ratio. It only moves where the 1e-6 floor of
    // add_frame lies.
    scale_ = 2.0 / (static_cast<double>(n_) * sum_sq);

    // Bin k lies at k * fs / N; bins from 20 Hz up to 20000 Hz (or the Nyquist frequency) are
    // counted, each in the band whose range holds it.
    const uint64_t top = std::min((20000 * n_ + sample_rate_ - 1) / sample_rate_, n_ / 2);
    const double rate = static_cast<double>(sample_rate_);
    // band_count marks a bin beyond every band and 0 a bin below 20 Hz. At 8000 Hz, top is capped
    // at the counted Nyquist bin 1024.
    auto band_of = [&](uint64_t k) -> size_t {
        const double f = static_cast<double>(k) * rate / static_cast<double>(n_);
        if (k > top || f >= highest_hz) return band_count;
        if (f < lowest_hz) return 0;
        return f < band_edges_hz[1] ? 1 : f < band_edges_hz[2] ? 2 : f < band_edges_hz[3] ? 3 : 4;
    };
    // Starting at 1 leaves out the DC bin. At 48000 Hz this gives first_bin_[0] = 7 (≈20.5 Hz) and
    // first_bin_[4] = 6827 (≈20001 Hz, excluded). A band with no bins gets first_bin_[b] equal to
    // first_bin_[b - 1].
    uint64_t k = 1;
    for (size_t b = 0; b < band_count; ++b) {
        while (band_of(k) <= b) ++k;
        first_bin_[b] = k;  // first bin beyond band b
    }
}

void PhaseAnalyzer::push_frame(std::span<const float> frame) {
    if (!valid_) return;
    if (frame.size() != 2 || !std::isfinite(frame[0]) || !std::isfinite(frame[1])) {
        valid_ = false;
        return;
    }
    left_[pending_] = frame[0];
    right_[pending_] = frame[1];
    // Pairs after the last full window are never analysed.
    if (++pending_ == n_) analyse_frame();
}

void PhaseAnalyzer::analyse_frame() {
    const uint64_t n = n_;
    const double half = static_cast<double>(n / 2);
    const float* lx = left_.data();
    const float* rx = right_.data();
    const double* w = window_.data();

    // Hann-weighted mean removal, taken relative to the sample of least magnitude so that a
    // constant offset cancels before the sums rather than after them. Both channels in one
    // pass; each sum keeps its own order.
    float dl_f = lx[0], dr_f = rx[0];
    for (uint64_t i = 0; i < n; ++i) {
        dl_f = least_magnitude(dl_f, lx[i]);
        dr_f = least_magnitude(dr_f, rx[i]);
    }
    const double dl = static_cast<double>(dl_f), dr = static_cast<double>(dr_f);
    double el = 0.0, er = 0.0;
    for (uint64_t i = 0; i < n; ++i) {
        el += (static_cast<double>(lx[i]) - dl) * w[i];
        er += (static_cast<double>(rx[i]) - dr) * w[i];
    }
    // A periodic Hann window sums to exactly N/2, so el and er are window-weighted means.
    el /= half;
    er /= half;
    fftw_complex* l = fft_.buffer(left_buffer);
    fftw_complex* r = fft_.buffer(right_buffer);
    for (uint64_t i = 0; i < n; ++i) {
        l[i][0] = ((static_cast<double>(lx[i]) - dl) - el) * w[i];
        l[i][1] = 0.0;
        r[i][0] = ((static_cast<double>(rx[i]) - dr) - er) * w[i];
        r[i][1] = 0.0;
    }
    fft_.execute(left_buffer);
    fft_.execute(right_buffer);

    struct Sums {
        double pl = 0.0, pr = 0.0, x = 0.0;
    };
    std::array<Sums, band_count> sums{};
    for (size_t b = 1; b < band_count; ++b) {
        Sums& all = sums[0];
        Sums& band = sums[b];
        for (uint64_t k = first_bin_[b - 1]; k < first_bin_[b]; ++k) {
            // x is the real part of L·conj(R). Bins feed their own band and, through sums[0], the
            // overall one.
            const double pl = scale_ * (l[k][0] * l[k][0] + l[k][1] * l[k][1]);
            const double pr = scale_ * (r[k][0] * r[k][0] + r[k][1] * r[k][1]);
            const double x = scale_ * (l[k][0] * r[k][0] + l[k][1] * r[k][1]);
            all.pl += pl;
            all.pr += pr;
            all.x += x;
            band.pl += pl;
            band.pr += pr;
            band.x += x;
        }
    }

    // The hop is N/2, so at 48000 Hz frame 1 starts at 8192/48000 ≈ 0.171 s.
    const double t =
        static_cast<double>(frame_index_ * (n / 2)) / static_cast<double>(sample_rate_);
    for (size_t b = 0; b < band_count; ++b) {
        bands_[b].add_frame(sums[b].pl, sums[b].pr, sums[b].x, t);
    }

    ++frame_index_;
    // The newest half stays for the next frame.
    std::copy(left_.begin() + static_cast<ptrdiff_t>(n / 2), left_.end(), left_.begin());
    std::copy(right_.begin() + static_cast<ptrdiff_t>(n / 2), right_.end(), right_.begin());
    // Only N/2 new pairs are needed for the next window.
    pending_ = n / 2;
}

std::optional<PhaseSummary> PhaseAnalyzer::finish() const {
    if (!valid_) return std::nullopt;
    if (std::none_of(bands_.begin(), bands_.end(),
                     [](const BandCorrelation& b) { return b.measured == 1; })) {
        return std::nullopt;
    }
    const double rate = static_cast<double>(sample_rate_);
    const double nyquist = rate / 2.0;
    PhaseSummary summary;
    summary.overall = bands_[0].stats();
    for (size_t b = 0; b < summary.bands.size(); ++b) {
        // Summary bands 0 to 3 come from bands_ 1 to 4. The high edge is capped at Nyquist, e.g.
        // 4000 Hz at an 8000 Hz rate.
        summary.bands[b] = {bands_[b + 1].stats(), band_edges_hz[b],
                            std::min(nyquist, band_edges_hz[b + 1])};
    }
    summary.window_s = static_cast<double>(n_) / rate;
    summary.hop_s = 0.5 * static_cast<double>(n_) / rate;
    summary.fft_frames = frame_index_;
    return summary;
}

}  // namespace quorvik

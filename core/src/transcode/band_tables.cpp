/*
 * Builds the GridScanConfig of each search side. Boundary tables become (start, end) band pairs,
 * all of them for AAC and only the first 21 long or 12 short for layer III. Each band's width,
 * multiplied by the number of short blocks for short lists, gives its threshold through
 * band_threshold, which relies on its own erf fit and a bisection-plus-Newton inverse; the gain
 * multipliers are evenly spaced by linspace.
 */
#include "transcode/band_tables.h"

#include <array>
#include <cmath>
#include <limits>

namespace quorvik {

namespace {

// ISO/IEC 13818-7 / ISO/IEC 14496-3 swb_offset_long_window, 44.1 and 48 kHz, with the end 1024.
constexpr std::array<uint64_t, 50> aac_long_44100_48000 = {
    0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,  64,  72,  80,  88,
    96,  108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416, 448,
    480, 512, 544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 1024};

// The same for 32 kHz.
constexpr std::array<uint64_t, 52> aac_long_32000 = {
    0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,  64,  72,  80,  88,  96,
    108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416, 448, 480, 512,
    544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 960, 992, 1024};

// swb_offset_short_window for 32, 44.1 and 48 kHz, with the end 128.
constexpr std::array<uint64_t, 15> aac_short = {0,  4,  8,  12, 16, 20,  28, 36,
                                                44, 56, 68, 80, 96, 112, 128};

// ISO/IEC 11172-3 Table B.8, long blocks: 23 boundaries from 0 to 576.
constexpr std::array<uint64_t, 23> mp3_long_32000 = {0,   4,   8,   12,  16,  20,  24,  30,
                                                     36,  44,  54,  66,  82,  102, 126, 156,
                                                     194, 240, 296, 364, 448, 550, 576};
constexpr std::array<uint64_t, 23> mp3_long_44100 = {0,   4,   8,   12,  16,  20,  24,  30,
                                                     36,  44,  52,  62,  74,  90,  110, 134,
                                                     162, 196, 238, 288, 342, 418, 576};
constexpr std::array<uint64_t, 23> mp3_long_48000 = {0,   4,   8,   12,  16,  20,  24,  30,
                                                     36,  42,  50,  60,  72,  88,  106, 128,
                                                     156, 190, 230, 276, 330, 384, 576};

// ISO/IEC 11172-3 Table B.8, short blocks: 14 boundaries of one window from 0 to 192.
constexpr std::array<uint64_t, 14> mp3_short_32000 = {0,  4,  8,  12,  16,  22,  30,
                                                      42, 58, 78, 104, 138, 180, 192};
constexpr std::array<uint64_t, 14> mp3_short_44100 = {0,  4,  8,  12, 16,  22,  30,
                                                      40, 52, 66, 84, 106, 136, 192};
constexpr std::array<uint64_t, 14> mp3_short_48000 = {0,  4,  8,  12, 16,  22,  28,
                                                      38, 50, 64, 80, 100, 126, 192};

// Layer III searches use scale-factor bands 0..20 (long) and 0..11 (short).
constexpr size_t mp3_long_band_count = 21;
constexpr size_t mp3_short_band_count = 12;

// Short blocks per frame: eight in an AAC EIGHT_SHORT_SEQUENCE, three in a layer III granule.
constexpr uint64_t aac_short_blocks = 8;
constexpr uint64_t mp3_short_blocks = 3;

constexpr double one_twelfth = 0.08333333333333333;
constexpr double sqrt2 = 1.4142135623730951;
constexpr double two_over_sqrt_pi = 1.1283791670955126;

// The pairs of consecutive boundaries, `count` pairs from the first.
std::vector<BandPair> pairs_of(std::span<const uint64_t> boundaries, size_t count) {
    // boundaries must hold at least count + 1 entries; count 21 over the 23 layer III long
    // boundaries reads entries 0 to 21.
    std::vector<BandPair> pairs;
    pairs.reserve(count);
    for (size_t i = 0; i < count; ++i) pairs.push_back({boundaries[i], boundaries[i + 1]});
    return pairs;
}

std::vector<BandPair> all_pairs_of(std::span<const uint64_t> boundaries) {
    // n boundaries give n - 1 pairs, each sharing its start with the previous pair's end.
    return pairs_of(boundaries, boundaries.size() - 1);
}

std::vector<uint64_t> widths_of(const std::vector<BandPair>& bands, uint64_t factor) {
    std::vector<uint64_t> widths;
    widths.reserve(bands.size());
    // Short widths are scaled by the windows they are gathered from: AAC short band 4..8 over
    // eight windows has width 32.
    for (const BandPair& band : bands) widths.push_back((band.end - band.start) * factor);
    return widths;
}

double grid_erfc(double z) {
    // The fit holds for |z|; negative z is handled by erfc(-z) = 2 - erfc(z).
    const double t = 2.0 / (std::abs(z) + 2.0);
    const double p =
        t * (1.00002368 +
             t * (0.37409196 +
                  t * (0.09678418 +
                       t * (-0.18628806 +
                            t * (0.27886807 +
                                 t * (-1.13520398 +
                                      t * (1.48851587 + t * (-0.82215223 + t * 0.17087277))))))));
    const double r = t * std::exp(p - 1.26551223 - z * z);
    return z >= 0.0 ? r : 2.0 - r;
}

double band_threshold(uint64_t width) {
    if (width == 0) return 0.0;
    // Width 4 traced: s = sqrt(1/720) × sqrt2 ≈ 0.0527, f ≈ 1.581, erf(f) ≈ 0.9746, h ≈ 0.9546, l
    // ≈ 1.415, threshold ≈ 0.0833 - 0.0746 ≈ 0.0087. As the width grows s shrinks, so the
    // threshold approaches 1/12.
    const double s = std::sqrt(1.0 / (static_cast<double>(width) * 180.0)) * sqrt2;
    const double f = one_twelfth / s;
    const double h = detail::grid_erf(f) - 0.02;
    const double l = detail::grid_erfinv(h);
    return one_twelfth - s * l;
}

GridScanConfig grid_config(std::vector<BandPair> long_bands, std::vector<BandPair> short_bands,
                           uint64_t short_blocks, std::vector<double> multipliers) {
    GridScanConfig config;
    // Thresholds are taken before the band lists are moved into config, since widths_of reads
    // them.
    config.long_thresholds = band_thresholds(widths_of(long_bands, 1));
    config.short_thresholds = band_thresholds(widths_of(short_bands, short_blocks));
    config.long_bands = std::move(long_bands);
    config.short_bands = std::move(short_bands);
    config.multipliers = std::move(multipliers);
    return config;
}

}  // namespace

namespace detail {

double grid_erf(double z) { return 1.0 - grid_erfc(z); }

double grid_erfinv(double h) {
    // grid_erf only takes values inside (-1, 1), so the ends map to infinities.
    if (h <= -1.0) return -std::numeric_limits<double>::infinity();
    if (h >= 1.0) return std::numeric_limits<double>::infinity();
    if (h == 0.0) return 0.0;
    double lo = -6.0;
    double hi = 6.0;
    // 64 halvings shrink the width-12 interval to about 6.5e-19; an h beyond grid_erf(±6) ends
    // near that edge before the Newton steps.
    for (int step = 0; step < 64; ++step) {
        const double mid = (lo + hi) * 0.5;
        if (h > grid_erf(mid)) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    double l = (lo + hi) * 0.5;
    for (int step = 0; step < 4; ++step) {
        const double d = std::exp(-l * l) * two_over_sqrt_pi;
        // Far in the tails the derivative underflows; the steps stop rather than divide by it.
        if (std::abs(d) < 1e-300) break;
        // Newton step on the same fit, with erf'(l) = two_over_sqrt_pi × exp(-l²), so l settles on
        // grid_erf's own root rather than the exact erf's.
        l = l - (grid_erf(l) - h) / d;
    }
    return l;
}

}  // namespace detail

std::vector<BandPair> aac_long_bands(uint32_t sample_rate) {
    switch (sample_rate) {
        case 32000:
            return all_pairs_of(aac_long_32000);
        case 44100:
        case 48000:
            return all_pairs_of(aac_long_44100_48000);
        default:
            // Any other rate gives no long bands, so the config's long test visits nothing.
            return {};
    }
}

std::vector<BandPair> aac_short_bands() { return all_pairs_of(aac_short); }

std::vector<BandPair> mp3_long_bands(uint32_t sample_rate) {
    switch (sample_rate) {
        case 32000:
            return pairs_of(mp3_long_32000, mp3_long_band_count);
        case 44100:
            return pairs_of(mp3_long_44100, mp3_long_band_count);
        case 48000:
            return pairs_of(mp3_long_48000, mp3_long_band_count);
        default:
            return {};
    }
}

std::vector<BandPair> mp3_short_bands(uint32_t sample_rate) {
    switch (sample_rate) {
        case 32000:
            return pairs_of(mp3_short_32000, mp3_short_band_count);
        case 44100:
            return pairs_of(mp3_short_44100, mp3_short_band_count);
        case 48000:
            return pairs_of(mp3_short_48000, mp3_short_band_count);
        default:
            return {};
    }
}

std::vector<double> band_thresholds(std::span<const uint64_t> widths) {
    std::vector<double> thresholds;
    thresholds.reserve(widths.size());
    for (uint64_t width : widths) thresholds.push_back(band_threshold(width));
    return thresholds;
}

std::vector<double> linspace(double a, double b, uint64_t n) {
    // n = 0 gives nothing, and n = 1 avoids dividing by n - 1 = 0.
    if (n == 0) return {};
    if (n == 1) return {a};
    std::vector<double> values;
    values.reserve(n);
    const double step = (b - a) / static_cast<double>(n - 1);
    // Each value is computed from i rather than summed step by step, so errors do not build up; a
    // = 0.3, b = 0.7, n = 8 gives step 0.4/7 ≈ 0.0571.
    for (uint64_t i = 0; i < n; ++i) values.push_back(static_cast<double>(i) * step + a);
    return values;
}

GridScanConfig aac_grid_config(uint32_t sample_rate) {
    // Always takes its multipliers from LatticeSearchParams::aac(), unlike mp3_grid_config, which
    // takes them from the caller.
    const LatticeSearchParams params = LatticeSearchParams::aac();
    return grid_config(
        aac_long_bands(sample_rate), aac_short_bands(), aac_short_blocks,
        linspace(params.multiplier_min, params.multiplier_max, params.multiplier_count));
}

GridScanConfig mp3_grid_config(uint32_t sample_rate, const LatticeSearchParams& params) {
    // The rate picks both layer III band lists here, while the AAC short bands do not depend on
    // it.
    return grid_config(
        mp3_long_bands(sample_rate), mp3_short_bands(sample_rate), mp3_short_blocks,
        linspace(params.multiplier_min, params.multiplier_max, params.multiplier_count));
}

}  // namespace quorvik

#include "dsd/spectral.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>

#include "analysis/finite_mean.h"

namespace quorvik {

namespace {

constexpr size_t min_spectrum_bins = 16;
constexpr float min_level_below_edge_db = -80.0f;
constexpr float min_drop_db = 30.0f;

struct Band {
    double low_hz;
    double high_hz;
};

// Bands just below and just above each family's edge, clear of the transition itself.
constexpr Band band_below_44k = {20050.0, 21850.0};
constexpr Band band_above_44k = {22350.0, 24050.0};
constexpr Band band_below_48k = {22000.0, 23800.0};
constexpr Band band_above_48k = {24300.0, 26000.0};

// Mean of the finite dB values in the band's bins; none when the band collapses or holds no
// finite value.
std::optional<float> band_level(std::span<const float> db, double bin_hz, Band band) {
    const size_t last = db.size() - 1;
    const double lo_bin = std::trunc(band.low_hz / bin_hz);
    const double hi_bin = std::trunc(band.high_hz / bin_hz);
    if (!(lo_bin < static_cast<double>(last))) return std::nullopt;
    const auto lo = static_cast<size_t>(lo_bin);
    const size_t hi = hi_bin < static_cast<double>(last) ? static_cast<size_t>(hi_bin) : last;
    if (lo >= hi) return std::nullopt;
    return finite_mean(db.subspan(lo, hi - lo + 1));
}

// The drop across one family's edge, when the level below it is known and above -80 dB.
std::optional<float> family_drop(std::span<const float> db, double bin_hz, Band below, Band above) {
    const auto a = band_level(db, bin_hz, below);
    const auto b = band_level(db, bin_hz, above);
    if (!a || !b || !(*a > min_level_below_edge_db)) return std::nullopt;
    return *a - *b;
}

}  // namespace

PcmBrickWall detect_pcm_brick_wall(std::span<const float> spectrum_db, uint32_t pcm_rate,
                                   uint64_t fft_len) {
    if (spectrum_db.size() < min_spectrum_bins || fft_len == 0) return {};
    const double bin_hz = static_cast<double>(pcm_rate) / static_cast<double>(fft_len);
    if (!(bin_hz > 0.0)) return {};

    const auto drop44 = family_drop(spectrum_db, bin_hz, band_below_44k, band_above_44k);
    const bool found44 = drop44 && *drop44 >= min_drop_db;
    const auto drop48 = family_drop(spectrum_db, bin_hz, band_below_48k, band_above_48k);
    const bool wins48 = drop48 && *drop48 >= min_drop_db && (!found44 || *drop48 > *drop44);

    if (wins48) return {true, 24000.0, *drop48};
    if (found44) return {true, 22050.0, *drop44};
    return {};
}

std::string format_pcm_sourced_dsd(double freq_hz, float drop_db) {
    const char* source = freq_hz < 23000.0 ? "44.1 kHz" : "48 kHz";
    return fmt::format(
        "Upsampling: PCM-sourced DSD \u2014 digital brick wall at ~{:.2f} kHz ({:.0f} dB drop). "
        "The 1-bit stream was converted from a {} PCM source.",
        freq_hz / 1000.0, drop_db, source);
}

}  // namespace quorvik

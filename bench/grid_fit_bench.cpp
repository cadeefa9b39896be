// The per-band grid test alone, on every long band of a tone-and-noise signal's MDCT spectra,
// against the plain one-multiplier-at-a-time form it replaced; both must give the same counts
// before anything is timed. The Pairs cases time the build for processors without AVX2.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "transcode/band_tables.h"
#include "transcode/fft_mdct.h"
#include "transcode/grid_fit.h"

namespace {

using namespace quorvik;

// The plain reference form. It counts the multipliers for which the mean squared rounding error of
// the scaled |v|^0.75 values is strictly below the threshold.
uint64_t reference_grid_fits(std::span<const double> values, double threshold,
                             std::span<const double> multipliers, double gain_offset,
                             std::vector<double>& compressed) {
    // Returns 0 when there are no values, when any value is not finite, or when the peak is zero.
    if (values.empty()) return 0;
    double peak = 0.0;
    for (double v : values) {
        const double a = std::abs(v);
        if (!std::isfinite(a)) return 0;
        if (a > peak) peak = a;
    }
    if (!(peak > 0.0)) return 0;
    // The gain comes from the peak's log2. For a peak of 1 it is 16/3 + gain_offset.
    const double gain = 4.0 * std::log2(peak) + 16.0 / 3.0 + gain_offset;
    const double peak_compressed = std::pow(peak, 0.75);
    compressed.clear();
    // The compressed values are filled once per band and reused for every multiplier. The caller's
    // vector is cleared first, so old contents never leak in.
    for (double v : values) compressed.push_back(std::pow(std::abs(v), 0.75));
    const double inverse_count = 1.0 / static_cast<double>(values.size());
    uint64_t fits = 0;
    for (double c : multipliers) {
        // The step is q = 2^(-0.1875·(c·gain − gain_offset)). When c is 0, this gives q =
        // 2^(0.1875·gain_offset).
        const double q = std::exp2(-0.1875 * (c * gain - gain_offset));
        // If even the scaled peak is below 0.5, every scaled value is below 0.5. That multiplier
        // is skipped and never counted.
        if (!std::isfinite(q) || peak_compressed * q < 0.5) continue;
        double err = 0.0;
        for (double y : compressed) {
            const double scaled = y * q;
            const double d = std::round(scaled) - scaled;
            err += d * d;
        }
        // The comparison is strict, so a mean error equal to the threshold does not count as a
        // fit.
        if (threshold > err * inverse_count) ++fits;
    }
    return fits;
}

// One band's spectral lines together with the long threshold at that band's index.
struct Band {
    std::vector<double> values;
    double threshold;
};

// Long-block spectra (sine window, n lines) of a few tones over noise, cut into the config's
// long bands; 64 frames per codec.
std::vector<Band> make_bands(const GridScanConfig& config, uint64_t n) {
    // A fixed seed, so the bands, and so the counts checked in run, are the same on every run.
    std::mt19937_64 random(11);
    std::normal_distribution<double> noise(0.0, 0.01);
    const FftMdctPlan plan(n);
    FftMdct mdct(plan);
    std::vector<double> input(2 * n);
    std::vector<double> spectrum(n);
    std::vector<Band> bands;
    double phase = 0.0;
    for (int frame = 0; frame < 64; ++frame) {
        for (uint64_t i = 0; i < 2 * n; ++i) {
            // The phase runs on across frames without resetting. Each frame takes 2n fresh samples
            // of the 440 Hz tone and its 3.7-times partial.
            phase += 2.0 * std::numbers::pi * 440.0 / 44100.0;
            const double x = 0.3 * std::sin(phase) + 0.1 * std::sin(3.7 * phase) + noise(random);
            // Applies a sine window of length 2n before the forward transform.
            input[i] = x * std::sin(std::numbers::pi * (static_cast<double>(i) + 0.5) /
                                    static_cast<double>(2 * n));
        }
        mdct.forward(input, spectrum);
        for (size_t b = 0; b < config.long_bands.size(); ++b) {
            const BandPair band = config.long_bands[b];
            // Bands that run past n lines, or are empty, are skipped. The threshold is still read
            // at the same index b as the band.
            if (band.end > n || band.end <= band.start) continue;
            bands.push_back({std::vector<double>(spectrum.begin() + std::ptrdiff_t(band.start),
                                                 spectrum.begin() + std::ptrdiff_t(band.end)),
                             config.long_thresholds[b]});
        }
    }
    return bands;
}

struct Case {
    GridScanConfig config;
    double gain_offset;
    std::vector<Band> bands;
};

const Case& aac_case() {
    // The config is built twice, once to store and once to cut the bands. The whole case is built
    // on first call and then shared.
    static const Case c{aac_grid_config(44100), aac_gain_offset,
                        make_bands(aac_grid_config(44100), 1024)};
    return c;
}

const Case& mp3_case() {
    static const Case c{mp3_grid_config(44100, LatticeSearchParams::mp3()), mp3_gain_offset,
                        make_bands(mp3_grid_config(44100, LatticeSearchParams::mp3()), 576)};
    return c;
}

using GridFits = uint64_t (*)(std::span<const double>, double, std::span<const double>, double,
                              std::vector<double>&);

// Every band is first checked against the reference. Timing happens only if all counts agree, and
// separate scratch buffers keep the two calls from sharing state.
void run(benchmark::State& state, const Case& c, GridFits fits) {
    std::vector<double> compressed;
    std::vector<double> scratch;
    // The total number of spectral lines over all bands. This is the item count charged to each
    // iteration.
    uint64_t values = 0;
    for (const Band& band : c.bands) {
        values += band.values.size();
        const uint64_t got =
            fits(band.values, band.threshold, c.config.multipliers, c.gain_offset, compressed);
        const uint64_t want = reference_grid_fits(band.values, band.threshold, c.config.multipliers,
                                                  c.gain_offset, scratch);
        if (got != want) {
            state.SkipWithError("count differs from the reference");
            // Returns before the timed loop, so a mismatched build reports an error instead of a
            // time.
            return;
        }
    }
    uint64_t total = 0;
    for (auto _ : state) {
        for (const Band& band : c.bands) {
            // The counts are summed into total and passed to DoNotOptimize, so the calls cannot be
            // dropped.
            total +=
                fits(band.values, band.threshold, c.config.multipliers, c.gain_offset, compressed);
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<int64_t>(uint64_t(state.iterations()) * values));
    state.counters["bands"] = static_cast<double>(c.bands.size());
}

void BM_GridFitsAacReference(benchmark::State& state) {
    run(state, aac_case(), &reference_grid_fits);
}
void BM_GridFitsAac(benchmark::State& state) { run(state, aac_case(), &count_grid_fits); }
void BM_GridFitsAacPairs(benchmark::State& state) {
    // The same timing using detail::count_grid_fits_pairs, the form the file's header ties to
    // processors without AVX2.
    run(state, aac_case(), &detail::count_grid_fits_pairs);
}
void BM_GridFitsMp3Reference(benchmark::State& state) {
    run(state, mp3_case(), &reference_grid_fits);
}
void BM_GridFitsMp3(benchmark::State& state) { run(state, mp3_case(), &count_grid_fits); }
void BM_GridFitsMp3Pairs(benchmark::State& state) {
    run(state, mp3_case(), &detail::count_grid_fits_pairs);
}

BENCHMARK(BM_GridFitsAacReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GridFitsAac)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GridFitsAacPairs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GridFitsMp3Reference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GridFitsMp3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GridFitsMp3Pairs)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

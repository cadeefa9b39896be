#include "transcode/grid_test.h"

#include <cmath>

namespace quorvik {

uint64_t count_grid_fits(std::span<const double> values, double threshold,
                         std::span<const double> multipliers, double gain_offset,
                         std::vector<double>& compressed) {
    if (values.empty()) return 0;
    double peak = 0.0;
    for (double v : values) {
        const double a = std::abs(v);
        if (!std::isfinite(a)) return 0;
        if (a > peak) peak = a;
    }
    if (!(peak > 0.0)) return 0;

    const double gain = 4.0 * std::log2(peak) + 16.0 / 3.0 + gain_offset;
    const double peak_compressed = std::pow(peak, 0.75);
    compressed.clear();
    for (double v : values) compressed.push_back(std::pow(std::abs(v), 0.75));
    const double inverse_count = 1.0 / static_cast<double>(values.size());

    uint64_t fits = 0;
    for (double c : multipliers) {
        const double q = std::exp2(-0.1875 * (c * gain - gain_offset));
        if (!std::isfinite(q) || peak_compressed * q < 0.5) continue;
        double err = 0.0;
        for (double y : compressed) {
            const double scaled = y * q;
            const double d = std::round(scaled) - scaled;
            err += d * d;
        }
        if (threshold > err * inverse_count) ++fits;
    }
    return fits;
}

}  // namespace quorvik

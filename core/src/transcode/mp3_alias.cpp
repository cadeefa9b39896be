/*
 * Applies layer III alias reduction to a 576-line spectrum. Each boundary between its 18-line
 * subbands gets butterflies on the eight line pairs around it, weighted by coefficients derived
 * once from Table B.9.
 */
#include "transcode/mp3_alias.h"

#include <cmath>
#include <cstdlib>

namespace quorvik {

namespace {

// ISO/IEC 11172-3 Table B.9.
constexpr std::array<double, 8> alias_c = {-0.6,   -0.535, -0.33,   -0.185,
                                           -0.095, -0.041, -0.0142, -0.0037};
constexpr std::size_t line_count = 576;
constexpr std::size_t subband_lines = 18;

AliasCoefficients make_coefficients() {
    // For each c, cs = 1 / sqrt(1 + c²) and ca = c / sqrt(1 + c²), so cs² + ca² = 1; e.g. c = -0.6
    // gives about 0.857 and -0.514.
    AliasCoefficients coefficients{};
    for (std::size_t i = 0; i < alias_c.size(); ++i) {
        const double root = std::sqrt(1.0 + alias_c[i] * alias_c[i]);
        coefficients.cs[i] = 1.0 / root;
        coefficients.ca[i] = alias_c[i] / root;
    }
    return coefficients;
}

}  // namespace

const AliasCoefficients& alias_coefficients() {
    // A function-local static, built once on first use; C++ makes that initialisation thread-safe.
    static const AliasCoefficients coefficients = make_coefficients();
    return coefficients;
}

void reduce_aliasing(std::span<double> spectrum, std::span<double> spectrum_copy) {
    // Any other size aborts instead of indexing out of range.
    if (spectrum.size() != line_count || spectrum_copy.size() != line_count) std::abort();
    const AliasCoefficients& k = alias_coefficients();
    double* const lines = spectrum.data();
    double* const copy = spectrum_copy.data();
    // The butterflies read from the copy, so each pair uses its values from before the pass.
    for (std::size_t j = 0; j < line_count; ++j) copy[j] = lines[j];
    for (std::size_t b = 1; b < line_count / subband_lines; ++b) {
        for (std::size_t i = 0; i < 8; ++i) {
            const std::size_t low = subband_lines * b - 1 - i;
            const std::size_t high = subband_lines * b + i;
            const double lo = copy[low];
            const double hi = copy[high];
            lines[low] = lo * k.cs[i] - hi * k.ca[i];
            lines[high] = hi * k.cs[i] + lo * k.ca[i];
        }
    }
}

}  // namespace quorvik

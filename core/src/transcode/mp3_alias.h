#pragma once
// Layer III alias reduction (ISO/IEC 11172-3): eight butterflies across each of
// the 31 boundaries between the 18-line subbands of one 576-line granule.

#include <array>
#include <span>

namespace quorvik {

// The butterfly coefficients cs_i = 1 / sqrt(1 + c_i^2) and ca_i = c_i / sqrt(1 + c_i^2) of the
// eight c_i of ISO/IEC 11172-3 Table B.9 (ca_i is negative).
struct AliasCoefficients {
    std::array<double, 8> cs;
    std::array<double, 8> ca;
};
const AliasCoefficients& alias_coefficients();

// Copies `spectrum` into `spectrum_copy`, then rewrites each butterfly pair of `spectrum` from
// the copy. Both must hold 576 values; any other length stops the program.
void reduce_aliasing(std::span<double> spectrum, std::span<double> spectrum_copy);

}  // namespace quorvik

#pragma once
// Neumaier-compensated running sums in f64, so that a long stream of tiny values next to a few
// large ones loses nothing to rounding.

#include <cmath>

namespace quorvik {

struct NeumaierSum {
    double sum = 0.0;
    double comp = 0.0;

    void add(double x) {
        const double t = sum + x;
        // Both corrections are formed and one is kept: a select, not a branch that the sign
        // pattern of audio keeps mispredicting.
        const double big_sum = (sum - t) + x;
        const double big_x = (x - t) + sum;
        comp += std::abs(sum) >= std::abs(x) ? big_sum : big_x;
        sum = t;
    }
    double value() const { return sum + comp; }
};

}  // namespace quorvik

#pragma once
// Neumaier-compensated running sums for the click and dropout windows, so that a long stream
// of tiny squares next to a few large ones loses nothing to rounding.

#include <cmath>

namespace quorvik {

struct NeumaierSum {
    double sum = 0.0;
    double comp = 0.0;

    void add(double x) {
        const double t = sum + x;
        comp += std::abs(sum) >= std::abs(x) ? (sum - t) + x : (x - t) + sum;
        sum = t;
    }
    double value() const { return sum + comp; }
};

}  // namespace quorvik

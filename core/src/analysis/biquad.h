#pragma once
// One second-order filter section in direct form I with a0 normalised to 1, run in f64: on one
// value, or on lanes of a vector side by side, each lane computing exactly what a section of
// its own would. The coefficients may be held once or in every lane.

namespace quorvik {

template <typename Value, typename Coefficient = Value>
struct BiquadSection {
    Coefficient b0{}, b1{}, b2{}, a1{}, a2{};
    Value x1{}, x2{}, y1{}, y2{};

    // b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2, summed in that order.
    Value process(Value x) { return shift(x, b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2); }

    // For a high-pass section (b1 = -2 b0, b2 = b0): the numerator as b0 ((x - x1) - (x1 - x2)),
    // an exact zero for a constant input.
    Value process_high_pass(Value x) {
        const Value v = b0 * ((x - x1) - (x1 - x2));
        return shift(x, v - a1 * y1 - a2 * y2);
    }

    // Moves the histories on by the input `x` and the output `y`; returns `y`.
    Value shift(Value x, Value y) {
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

}  // namespace quorvik

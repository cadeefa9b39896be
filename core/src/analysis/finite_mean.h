#pragma once
// The mean level of a run of spectrum bins, skipping the bins that hold no finite level
// (silent bins read minus infinity).

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

namespace quorvik {

// Summed in f32 in order and divided by the count as f32; none when no value is finite.
inline std::optional<float> finite_mean(std::span<const float> values) {
    float sum = 0.0f;
    uint32_t count = 0;
    for (const float v : values) {
        if (std::isfinite(v)) {
            sum += v;
            ++count;
        }
    }
    if (count == 0) return std::nullopt;
    return sum / static_cast<float>(count);
}

}  // namespace quorvik

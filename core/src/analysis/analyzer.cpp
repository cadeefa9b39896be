#include "analysis/analyzer.h"

#include <algorithm>

namespace quorvik {

Analyzer::Analyzer(uint64_t channels, uint32_t /*sample_rate*/, AnalysisMask mask)
    : mask_(mask), channels_(std::max<uint64_t>(1, channels)) {}

Analyzer::Analyzer(Analyzer&&) noexcept = default;
Analyzer& Analyzer::operator=(Analyzer&&) noexcept = default;
Analyzer::~Analyzer() = default;

void Analyzer::push_frame(std::span<const float> frame,
                          std::optional<std::span<const int32_t>> /*ints*/) {
    if (frame.empty()) return;
    ++frames_;
}

Measurements Analyzer::finish(uint32_t /*sample_rate*/, uint32_t /*bits_known*/,
                              uint32_t /*container_bits*/) && {
    return Measurements{};
}

}  // namespace quorvik

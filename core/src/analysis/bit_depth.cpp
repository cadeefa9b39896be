#include "analysis/bit_depth.h"

#include <algorithm>
#include <bit>

namespace quorvik {
namespace {

void restart_run(GridCandidate& c) {
    c.run_length = 0;
    c.min_quotient = std::numeric_limits<int64_t>::max();
    c.max_quotient = std::numeric_limits<int64_t>::min();
    c.occupancy = 0;
}

}  // namespace

ChannelBitDepth::ChannelBitDepth() {
    candidates.reserve(max_shift - min_shift + 1);
    for (uint32_t shift = min_shift; shift <= max_shift; ++shift) {
        GridCandidate c;
        c.shift = shift;
        candidates.push_back(c);
    }
}

void ChannelBitDepth::add(int32_t sample) {
    or_bits |= static_cast<uint32_t>(sample);
    // Leading digital silence of the channel is skipped.
    if (or_bits == 0) return;
    const int64_t x = sample;
    size_t kept = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        GridCandidate c = candidates[i];
        const int64_t step = int64_t{1} << c.shift;
        const int64_t q = (x + step / 2) >> c.shift;
        const int64_t r = x - q * step;
        if ((r < 0 ? -r : r) > (step >> 4)) continue;  // left the grid: dropped for good
        ++c.run_length;
        c.min_quotient = std::min(c.min_quotient, q);
        c.max_quotient = std::max(c.max_quotient, q);
        c.occupancy |= uint64_t{1} << (static_cast<uint64_t>(q) & 63);
        if (c.run_length >= BitDepthAnalyzer::run_samples) {
            if (c.max_quotient - c.min_quotient >= BitDepthAnalyzer::dense_quotient_range &&
                std::popcount(c.occupancy) >= BitDepthAnalyzer::dense_residues &&
                c.score < std::numeric_limits<uint32_t>::max()) {
                ++c.score;
            }
            restart_run(c);
        }
        candidates[kept++] = c;
    }
    candidates.resize(kept);
}

BitDepthAnalyzer::BitDepthAnalyzer(uint64_t channels)
    : channels_(std::max<uint64_t>(1, channels)) {}

void BitDepthAnalyzer::push_frame(std::optional<std::span<const int32_t>> ints) {
    if (!ints || ints->size() != channels_.size()) {
        ints_consistent_ = false;
        return;
    }
    ints_seen_ = true;
    for (size_t c = 0; c < channels_.size(); ++c) channels_[c].add((*ints)[c]);
}

uint32_t bits_in_use(uint32_t or_bits, uint32_t container_bits) {
    const uint32_t low_mask =
        container_bits >= 32 ? ~uint32_t{0} : (uint32_t{1} << container_bits) - 1;
    const uint32_t masked = or_bits & low_mask;
    if (masked == 0) return 1;
    const uint32_t zeros = static_cast<uint32_t>(std::countr_zero(masked));
    return container_bits > zeros ? std::max<uint32_t>(1, container_bits - zeros) : 1;
}

std::optional<BitDepthSummary> BitDepthAnalyzer::summary(uint32_t bits_known,
                                                         uint32_t container_bits) const {
    const uint32_t c = container_bits;
    if (bits_known != 1 || c < 1 || c > 32 || !ints_seen_ || !ints_consistent_) {
        return std::nullopt;
    }
    uint32_t all_or = 0;
    for (const ChannelBitDepth& ch : channels_) all_or |= ch.or_bits;
    BitDepthSummary s;
    s.bits_in_use = bits_in_use(all_or, c);
    for (const ChannelBitDepth& ch : channels_) {
        const uint32_t u = bits_in_use(ch.or_bits, c);
        uint32_t estimate = u;
        for (const GridCandidate& g : ch.candidates) {
            if (g.shift > c) continue;
            const uint32_t depth = c - g.shift;
            if (depth >= min_grid_bits && depth < u && g.score >= min_score) {
                estimate = std::min(estimate, depth);
            }
        }
        s.effective_bits = std::max(s.effective_bits, estimate);
    }
    s.grid_below_bits_in_use = s.effective_bits < s.bits_in_use;
    return s;
}

}  // namespace quorvik

#include "analysis/bit_depth.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace quorvik {
namespace {

void restart_run(GridCandidate& c) {
    c.run_length = 0;
    c.min_quotient = std::numeric_limits<int64_t>::max();
    c.max_quotient = std::numeric_limits<int64_t>::min();
    c.occupancy = 0;
}

// Closes a run of `run_samples` counted samples: a dense run raises the score (saturating).
void complete_run(GridCandidate& c) {
    if (c.max_quotient - c.min_quotient >= BitDepthAnalyzer::dense_quotient_range &&
        std::popcount(c.occupancy) >= BitDepthAnalyzer::dense_residues &&
        c.score < std::numeric_limits<uint32_t>::max()) {
        ++c.score;
    }
    restart_run(c);
}

// The smallest and largest sample of a stretch of samples, kept for the last stretch asked
// for: the candidates of a channel share their run lengths, so they ask for the same ones.
class StretchRange {
  public:
    explicit StretchRange(std::span<const int32_t> samples) : samples_(samples) {}

    std::pair<int32_t, int32_t> of(size_t begin, size_t end) {
        if (begin != begin_ || end != end_) {
            int32_t lo = samples_[begin];
            int32_t hi = lo;
            for (size_t i = begin; i < end; ++i) {
                lo = std::min(lo, samples_[i]);
                hi = std::max(hi, samples_[i]);
            }
            begin_ = begin;
            end_ = end;
            range_ = {lo, hi};
        }
        return range_;
    }

  private:
    std::span<const int32_t> samples_;
    size_t begin_ = 0;
    size_t end_ = 0;
    std::pair<int32_t, int32_t> range_{};
};

// Runs one candidate over samples that all count (any leading silence is behind them), in
// order, with the arithmetic of `ChannelBitDepth::add`; false once a sample leaves the grid.
bool follow(GridCandidate& c, std::span<const int32_t> samples, StretchRange& range) {
    const uint32_t shift = c.shift;
    const int64_t step = int64_t{1} << shift;
    const int64_t half = step / 2;
    const int64_t tolerance = step >> 4;
    size_t i = 0;
    while (i < samples.size()) {
        // Up to the end of the block or of the current run, whichever comes first.
        const size_t begin = i;
        const size_t end =
            std::min(samples.size(), i + (BitDepthAnalyzer::run_samples - c.run_length));
        int64_t lo = c.min_quotient;
        int64_t hi = c.max_quotient;
        uint64_t occupancy = c.occupancy;
        // The quotient grows with the sample, and with one quotient q for the whole stretch
        // the residual does too: the smallest and largest sample then tell everything the
        // samples one by one would.
        const auto [x_lo, x_hi] = range.of(begin, end);
        const int64_t q = (int64_t{x_lo} + half) >> shift;
        if (((int64_t{x_hi} + half) >> shift) == q) {
            const int64_t r_lo = x_lo - q * step;
            const int64_t r_hi = x_hi - q * step;
            if ((r_lo < 0 ? -r_lo : r_lo) > tolerance || (r_hi < 0 ? -r_hi : r_hi) > tolerance) {
                return false;  // left the grid: dropped for good
            }
            lo = std::min(lo, q);
            hi = std::max(hi, q);
            occupancy |= uint64_t{1} << (static_cast<uint64_t>(q) & 63);
            i = end;
        } else {
            for (; i < end; ++i) {
                const int64_t x = samples[i];
                const int64_t qi = (x + half) >> shift;
                const int64_t r = x - qi * step;
                if ((r < 0 ? -r : r) > tolerance) return false;
                lo = std::min(lo, qi);
                hi = std::max(hi, qi);
                occupancy |= uint64_t{1} << (static_cast<uint64_t>(qi) & 63);
            }
        }
        c.min_quotient = lo;
        c.max_quotient = hi;
        c.occupancy = occupancy;
        c.run_length += static_cast<uint32_t>(end - begin);
        if (c.run_length >= BitDepthAnalyzer::run_samples) complete_run(c);
    }
    return true;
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
        if (c.run_length >= BitDepthAnalyzer::run_samples) complete_run(c);
        candidates[kept++] = c;
    }
    candidates.resize(kept);
}

void ChannelBitDepth::add_block(std::span<const int32_t> samples) {
    size_t start = 0;
    // Leading digital silence of the channel is skipped, as in `add`.
    if (or_bits == 0) {
        while (start < samples.size() && samples[start] == 0) ++start;
    }
    const std::span<const int32_t> counted = samples.subspan(start);
    for (const int32_t x : counted) or_bits |= static_cast<uint32_t>(x);
    if (counted.empty()) return;
    StretchRange range(counted);
    size_t kept = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        GridCandidate c = candidates[i];
        if (follow(c, counted, range)) candidates[kept++] = c;
    }
    candidates.resize(kept);
}

BitDepthAnalyzer::BitDepthAnalyzer(uint64_t channels)
    : channels_(std::max<uint64_t>(1, channels)), collected_(channels_.size() * block_frames) {}

void BitDepthAnalyzer::push_frame(std::optional<std::span<const int32_t>> ints) {
    if (!ints || ints->size() != channels_.size()) {
        ints_consistent_ = false;
        return;
    }
    ints_seen_ = true;
    for (size_t c = 0; c < channels_.size(); ++c) {
        collected_[c * block_frames + collected_frames_] = (*ints)[c];
    }
    if (++collected_frames_ == block_frames) settle();
}

void BitDepthAnalyzer::settle() {
    if (collected_frames_ == 0) return;
    for (size_t c = 0; c < channels_.size(); ++c) {
        channels_[c].add_block(
            std::span<const int32_t>(&collected_[c * block_frames], collected_frames_));
    }
    collected_frames_ = 0;
}

const std::vector<ChannelBitDepth>& BitDepthAnalyzer::channels() {
    settle();
    return channels_;
}

uint32_t bits_in_use(uint32_t or_bits, uint32_t container_bits) {
    const uint32_t low_mask =
        container_bits >= 32 ? ~uint32_t{0} : (uint32_t{1} << container_bits) - 1;
    const uint32_t masked = or_bits & low_mask;
    if (masked == 0) return 1;
    const uint32_t zeros = static_cast<uint32_t>(std::countr_zero(masked));
    return container_bits > zeros ? std::max<uint32_t>(1, container_bits - zeros) : 1;
}

std::optional<BitDepthSummary> BitDepthAnalyzer::summary(std::optional<uint32_t> container_bits) {
    settle();
    const uint32_t c = container_bits.value_or(0);
    if (!container_bits || c < 1 || c > 32 || !ints_seen_ || !ints_consistent_) {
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

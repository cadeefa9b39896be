#pragma once
// The MPEG-1 analysis subband filterbank (ISO/IEC 11172-3 Annex C) over one 576-sample granule.
// The search runs it for many candidate grids, so each call rebuilds its history from its
// arguments and no state carries between granules.

#include <cstddef>
#include <span>
#include <vector>

namespace quorvik {

class PolyphaseAnalysis {
  public:
    static constexpr std::size_t subbands = 32;
    static constexpr std::size_t slots = 18;
    static constexpr std::size_t granule_length = subbands * slots;  // 576
    static constexpr std::size_t look_back = 480;                    // 512 taps less one slot
    static constexpr std::size_t history_length = look_back + granule_length;
    static constexpr std::size_t taps = 512;
    static constexpr std::size_t partial_sum_count = 64;

    // Computes the cosine matrix and zero-fills the work buffers.
    PolyphaseAnalysis();

    // Analyses the granule `current` (576 samples) with 480 samples of look-back from the end of
    // `previous` (576 samples) and writes subband i's 18 slots to out[18i, 18i + 18). Returns
    // false, reading and writing nothing, unless all three hold exactly 576 values.
    bool analyze_granule(std::span<const double> previous, std::span<const double> current,
                         std::span<double> out);

    // Row i (subband), entry k at 64i + k: cos((k - 16)(2i + 1) pi / 64).
    std::span<const double> cosine_matrix() const { return cosine_matrix_; }
    std::span<const double> windowed() const { return windowed_; }
    std::span<const double> partial_sums() const { return partial_sums_; }
    std::span<const double> history() const { return history_; }

  private:
    std::vector<double> cosine_matrix_;
    std::vector<double> windowed_;
    std::vector<double> partial_sums_;
    std::vector<double> history_;
    // The history newest first, so that the windowing reads it forwards.
    std::vector<double> reversed_history_;
    // The partial sums of all 18 slots, slot-minor (18k + t), for the matrixing of the granule.
    std::vector<double> slot_partial_sums_;
};

}  // namespace quorvik

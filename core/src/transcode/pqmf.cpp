#include "transcode/pqmf.h"

#include <cmath>
#include <numbers>

#include "transcode/mpeg1_analysis_window.h"

namespace quorvik {

static_assert(PolyphaseAnalysis::kTaps == kAnalysisWindowLength);

PolyphaseAnalysis::PolyphaseAnalysis()
    : cosine_matrix_(kSubbands * kPartialSums),
      windowed_(kTaps, 0.0),
      partial_sums_(kPartialSums, 0.0),
      history_(kHistory, 0.0),
      reversed_history_(kHistory, 0.0),
      slot_partial_sums_(kPartialSums * kSlots, 0.0) {
    for (std::size_t i = 0; i < kSubbands; ++i) {
        for (std::size_t k = 0; k < kPartialSums; ++k) {
            const auto product = (static_cast<long>(k) - 16) * (2 * static_cast<long>(i) + 1);
            cosine_matrix_[kPartialSums * i + k] =
                std::cos(static_cast<double>(product) * std::numbers::pi * (1.0 / 64.0));
        }
    }
}

bool PolyphaseAnalysis::analyze_granule(std::span<const double> previous,
                                        std::span<const double> current, std::span<double> out) {
    if (out.size() != kGranule || previous.size() != kGranule || current.size() != kGranule) {
        return false;
    }
    double* const history = history_.data();
    double* const reversed = reversed_history_.data();
    for (std::size_t j = 0; j < kLookBack; ++j) history[j] = previous[kGranule - kLookBack + j];
    for (std::size_t j = 0; j < kGranule; ++j) history[kLookBack + j] = current[j];
    for (std::size_t j = 0; j < kHistory; ++j) reversed[j] = history[kHistory - 1 - j];

    double* const windowed = windowed_.data();
    double* const partial = partial_sums_.data();
    double* const by_slot = slot_partial_sums_.data();
    const double* const window = kAnalysisWindow.data();
    for (std::size_t t = 0; t < kSlots; ++t) {
        // windowed[j] = history[32t + 511 - j] C[j]: the slot's newest sample meets C[0], its
        // oldest C[511].
        const double* const newest_first = reversed + (kHistory - kTaps) - 32 * t;
        for (std::size_t j = 0; j < kTaps; ++j) windowed[j] = newest_first[j] * window[j];
        // partial[k] = windowed[k] + windowed[k + 64] + ... + windowed[k + 448], in that order.
        for (std::size_t k = 0; k < kPartialSums; ++k) partial[k] = 0.0;
        for (std::size_t m = 0; m < kTaps; m += kPartialSums) {
            for (std::size_t k = 0; k < kPartialSums; ++k) partial[k] += windowed[m + k];
        }
        for (std::size_t k = 0; k < kPartialSums; ++k) by_slot[kSlots * k + t] = partial[k];
    }
    // Matrixing of all 18 slots at once: subband i's 18 sums run side by side, each adding its
    // terms in k order, and land contiguously at out[18i, 18i + 18).
    const double* const matrix = cosine_matrix_.data();
    double* const result = out.data();
    for (std::size_t i = 0; i < kSubbands; ++i) {
        double acc[kSlots];
        for (std::size_t t = 0; t < kSlots; ++t) acc[t] = 0.0;
        const double* const row = matrix + kPartialSums * i;
        for (std::size_t k = 0; k < kPartialSums; ++k) {
            const double c = row[k];
            const double* const sums = by_slot + kSlots * k;
#pragma GCC unroll 18
            for (std::size_t t = 0; t < kSlots; ++t) acc[t] += c * sums[t];
        }
        for (std::size_t t = 0; t < kSlots; ++t) result[kSlots * i + t] = acc[t];
    }
    return true;
}

}  // namespace quorvik

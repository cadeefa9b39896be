/*
 * Runs the polyphase analysis filterbank over one granule in three passes. It first rebuilds a
 * 1056-sample history (480 look-back plus 576 current) and its reversed copy. For each of the 18
 * slots it then windows 512 samples and folds them into 64 partial sums, stored slot-minor.
 * Finally it multiplies all slots at once by the 32 by 64 cosine matrix. Every buffer is a member
 * sized in the constructor, so analyze_granule allocates nothing, and a successful call overwrites
 * all of the state it later reads.
 */
#include "transcode/pqmf.h"

#include <cmath>
#include <numbers>

#include "transcode/mpeg1_analysis_window.h"

namespace quorvik {

// The windowing loop reads analysis_window[0, taps), so the table must hold exactly that many
// entries.
static_assert(PolyphaseAnalysis::taps == analysis_window_length);

PolyphaseAnalysis::PolyphaseAnalysis()
    : cosine_matrix_(subbands * partial_sum_count),
      windowed_(taps, 0.0),
      partial_sums_(partial_sum_count, 0.0),
      history_(history_length, 0.0),
      reversed_history_(history_length, 0.0),
      slot_partial_sums_(partial_sum_count * slots, 0.0) {
    for (std::size_t i = 0; i < subbands; ++i) {
        for (std::size_t k = 0; k < partial_sum_count; ++k) {
            // The integer product (k - 16)(2i + 1) is exact before the single scaling by pi/64;
            // for example i = 0, k = 0 gives -16, which is why it is signed.
            const auto product = (static_cast<long>(k) - 16) * (2 * static_cast<long>(i) + 1);
            cosine_matrix_[partial_sum_count * i + k] =
                std::cos(static_cast<double>(product) * std::numbers::pi * (1.0 / 64.0));
        }
    }
}

bool PolyphaseAnalysis::analyze_granule(std::span<const double> previous,
                                        std::span<const double> current, std::span<double> out) {
    if (out.size() != granule_length || previous.size() != granule_length ||
        current.size() != granule_length) {
        return false;
    }
    double* const history = history_.data();
    double* const reversed = reversed_history_.data();
    // history[0, 480) is the tail of previous, so history[479] is previous[575]; current follows
    // from history[480].
    for (std::size_t j = 0; j < look_back; ++j)
        history[j] = previous[granule_length - look_back + j];
    for (std::size_t j = 0; j < granule_length; ++j) history[look_back + j] = current[j];
    // reversed[j] = history[1055 - j], so reversed[0] is the newest sample of the granule.
    for (std::size_t j = 0; j < history_length; ++j) reversed[j] = history[history_length - 1 - j];

    double* const windowed = windowed_.data();
    double* const partial = partial_sums_.data();
    double* const by_slot = slot_partial_sums_.data();
    const double* const window = analysis_window.data();
    // Slot t's newest sample is history[32t + 511]. Slot 0 ends at history[511] (current[31]) and
    // slot 17 at history[1055] (current[575]), so each slot takes in 32 new samples.
    for (std::size_t t = 0; t < slots; ++t) {
        // windowed[j] = history[32t + 511 - j] C[j]: the slot's newest sample meets C[0], its
        // oldest C[511].
        const double* const newest_first = reversed + (history_length - taps) - 32 * t;
        for (std::size_t j = 0; j < taps; ++j) windowed[j] = newest_first[j] * window[j];
        // partial[k] = windowed[k] + windowed[k + 64] + ... + windowed[k + 448], in that order.
        for (std::size_t k = 0; k < partial_sum_count; ++k) partial[k] = 0.0;
        // Eight strides of 64 fold the 512 windowed values into 64 sums.
        for (std::size_t m = 0; m < taps; m += partial_sum_count) {
            for (std::size_t k = 0; k < partial_sum_count; ++k) partial[k] += windowed[m + k];
        }
        // Stored slot-minor (18k + t) so that the matrixing reads one k's 18 slot values
        // contiguously.
        for (std::size_t k = 0; k < partial_sum_count; ++k) by_slot[slots * k + t] = partial[k];
    }
    // Matrixing of all 18 slots at once: subband i's 18 sums run side by side, each adding its
    // terms in k order, and land contiguously at out[18i, 18i + 18).
    const double* const matrix = cosine_matrix_.data();
    double* const result = out.data();
    for (std::size_t i = 0; i < subbands; ++i) {
        double acc[slots];
        for (std::size_t t = 0; t < slots; ++t) acc[t] = 0.0;
        const double* const row = matrix + partial_sum_count * i;
        for (std::size_t k = 0; k < partial_sum_count; ++k) {
            const double c = row[k];
            const double* const sums = by_slot + slots * k;
#pragma GCC unroll 18
            // Unrolling runs across the 18 independent accumulators; each acc[t] still adds its 64
            // terms in ascending k.
            for (std::size_t t = 0; t < slots; ++t) acc[t] += c * sums[t];
        }
        for (std::size_t t = 0; t < slots; ++t) result[slots * i + t] = acc[t];
    }
    return true;
}

}  // namespace quorvik

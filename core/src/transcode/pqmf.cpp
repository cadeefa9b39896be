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
      cosine_columns_(kSubbands * kPartialSums) {
    for (std::size_t i = 0; i < kSubbands; ++i) {
        for (std::size_t k = 0; k < kPartialSums; ++k) {
            const auto product = (static_cast<long>(k) - 16) * (2 * static_cast<long>(i) + 1);
            const double value =
                std::cos(static_cast<double>(product) * std::numbers::pi * (1.0 / 64.0));
            cosine_matrix_[kPartialSums * i + k] = value;
            cosine_columns_[kSubbands * k + i] = value;
        }
    }
}

bool PolyphaseAnalysis::analyze_granule(std::span<const double> previous,
                                        std::span<const double> current, std::span<double> out) {
    if (out.size() != kGranule || previous.size() != kGranule || current.size() != kGranule) {
        return false;
    }
    double* const history = history_.data();
    for (std::size_t j = 0; j < kLookBack; ++j) history[j] = previous[kGranule - kLookBack + j];
    for (std::size_t j = 0; j < kGranule; ++j) history[kLookBack + j] = current[j];

    double* const windowed = windowed_.data();
    double* const partial = partial_sums_.data();
    const double* const window = kAnalysisWindow.data();
    const double* const columns = cosine_columns_.data();
    for (std::size_t t = 0; t < kSlots; ++t) {
        // The slot's newest sample meets C[0], its oldest C[511].
        const double* const newest = history + 32 * t + (kTaps - 1);
        for (std::size_t j = 0; j < kTaps; ++j) windowed[j] = newest[-static_cast<long>(j)] * window[j];
        for (std::size_t k = 0; k < kPartialSums; ++k) {
            double sum = 0.0;
            for (std::size_t m = 0; m < kTaps; m += kPartialSums) sum += windowed[k + m];
            partial[k] = sum;
        }
        // 32 sums side by side, each over k = 0..63 in order.
        double acc[kSubbands];
        for (std::size_t i = 0; i < kSubbands; ++i) acc[i] = 0.0;
        for (std::size_t k = 0; k < kPartialSums; ++k) {
            const double p = partial[k];
            const double* const column = columns + kSubbands * k;
            for (std::size_t i = 0; i < kSubbands; ++i) acc[i] += column[i] * p;
        }
        for (std::size_t i = 0; i < kSubbands; ++i) out[kSlots * i + t] = acc[i];
    }
    return true;
}

}  // namespace quorvik

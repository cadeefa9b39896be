#pragma once
// All per-call buffers of the MP3 grid scan worker: the polyphase filterbank, the 18-line and
// 6-line MDCTs and the f64 work lists, each sized once for its largest use so that the scan
// loops allocate nothing (only `compressed` grows, to the widest band met).

#include <vector>

#include "transcode/fft_mdct.h"
#include "transcode/pqmf.h"

namespace quorvik {

// The plans of the worker's 18-line and 6-line transforms, both in place: FFTW's in-place
// plans of 36 and 12 points take no scratch buffer, and its out-of-place plan of 36 points
// splits the transform differently (other roundings). A failed FFTW allocation or plan throws
// std::bad_alloc.
ScanMdctPlans mp3_mdct_plans();

struct Mp3ScanWorkspace {
    static constexpr std::size_t line_count = PolyphaseAnalysis::granule_length;
    static constexpr std::size_t block_length = 36;

    // Transforms on `plans`, which must outlive the workspace.
    explicit Mp3ScanWorkspace(const ScanMdctPlans& plans);

    PolyphaseAnalysis polyphase;
    FftMdct long_mdct;
    FftMdct short_mdct;
    // 36 values per subband k, from 36k: 18 samples of the previous granule, then 18 of this one.
    std::vector<double> blocks;
    std::vector<double> subband_samples;
    std::vector<double> block_input;
    std::vector<double> spectrum;
    // The copy taken by alias reduction; its first six values also hold one short MDCT.
    std::vector<double> spectrum_copy;
    std::vector<double> compressed;
};

// Alias reduction of the workspace's `spectrum`, through `spectrum_copy`.
void reduce_aliasing(Mp3ScanWorkspace& workspace);

}  // namespace quorvik

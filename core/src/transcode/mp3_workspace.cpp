/*
 * Builds the scan worker's two transform plans and a workspace whose vectors are zero-filled once
 * at fixed sizes. It also forwards alias reduction to the workspace's spectrum and copy buffers.
 */
#include "transcode/mp3_workspace.h"

#include "transcode/mp3_alias.h"

namespace quorvik {

ScanMdctPlans mp3_mdct_plans() { return {FftMdctPlan(18), FftMdctPlan(6)}; }

Mp3ScanWorkspace::Mp3ScanWorkspace(const ScanMdctPlans& plans)
    : long_mdct(plans.long_mdct),
      short_mdct(plans.short_mdct),
      blocks(PolyphaseAnalysis::subbands * block_length, 0.0),
      subband_samples(line_count, 0.0),
      block_input(block_length, 0.0),
      spectrum(line_count, 0.0),
      spectrum_copy(line_count, 0.0) {}

void reduce_aliasing(Mp3ScanWorkspace& workspace) {
    reduce_aliasing(workspace.spectrum, workspace.spectrum_copy);
}

}  // namespace quorvik

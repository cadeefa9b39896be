#include "transcode/mp3_workspace.h"

#include "transcode/mp3_alias.h"

namespace quorvik {

const Mp3MdctPlans& mp3_mdct_plans() {
    static const Mp3MdctPlans plans;
    return plans;
}

Mp3ScanWorkspace::Mp3ScanWorkspace()
    : long_mdct(mp3_mdct_plans().long_mdct),
      short_mdct(mp3_mdct_plans().short_mdct),
      blocks(PolyphaseAnalysis::subbands * block_length, 0.0),
      subband_samples(line_count, 0.0),
      block_input(block_length, 0.0),
      spectrum(line_count, 0.0),
      spectrum_copy(line_count, 0.0) {}

void reduce_aliasing(Mp3ScanWorkspace& workspace) {
    reduce_aliasing(workspace.spectrum, workspace.spectrum_copy);
}

}  // namespace quorvik

#include "transcode/mp3_workspace.h"

#include "transcode/mp3_alias.h"

namespace quorvik {

Mp3ScanWorkspace::Mp3ScanWorkspace()
    : long_mdct(18),
      short_mdct(6),
      blocks(PolyphaseAnalysis::kSubbands * kBlock, 0.0),
      subband_samples(kLines, 0.0),
      block_input(kBlock, 0.0),
      spectrum(kLines, 0.0),
      spectrum_copy(kLines, 0.0) {}

void reduce_aliasing(Mp3ScanWorkspace& workspace) {
    reduce_aliasing(workspace.spectrum, workspace.spectrum_copy);
}

}  // namespace quorvik

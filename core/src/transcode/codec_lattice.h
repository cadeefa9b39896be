#pragma once
// The codec-lattice step of one file: refuses codecs that are already lossy, decodes the file
// a second time into plain samples, and searches them for AAC and MP3 quantisation lattices.
// Every failure is an error value of the outcome; none ends the analysis.

#include <expected>
#include <optional>
#include <string>

#include "decode/decode_error.h"
#include "transcode/lattice_records.h"

namespace quorvik {

// The whole file as interleaved f32 samples: FLAC files through libFLAC first, every other
// file (and a FLAC file libFLAC refuses) through the general decoder, whose packet loop skips
// packets the decoder rejects as malformed.
std::expected<InterleavedPcm, DecodeError> second_decode(const std::string& path);

// `codec_label` is the decoded stream's codec label (absent on the FLAC route).
LatticeOutcome search_codec_lattice(const std::string& path,
                                    const std::optional<std::string>& codec_label);

}  // namespace quorvik

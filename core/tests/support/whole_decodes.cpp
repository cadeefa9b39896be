/*
 * Both helpers run a streaming decode with default options and an unwatched FileWatch into a
 * PcmCollector, returning the collected interleaved samples or passing the decode's error through
 * unchanged.
 */
#include "support/whole_decodes.h"

#include <utility>

#include "decode/flac.h"
#include "foundation/file_watch.h"
#include "transcode/codec_lattice.h"

namespace quorvik::test {

std::expected<InterleavedPcm, DecodeError> decode_flac_pcm(const std::filesystem::path& path) {
    PcmCollector collect;
    if (auto decoded = decode_flac_samples(path, collect, {}, FileWatch::unwatched()); !decoded)
        return std::unexpected(decoded.error());
    // The collected buffer is moved out, since the collector is not used again.
    return std::move(collect.pcm);
}

std::expected<InterleavedPcm, DecodeError> second_decode(const std::string& path) {
    PcmCollector collect;
    if (auto decoded = stream_second_decode(path, collect, {}, FileWatch::unwatched()); !decoded)
        return std::unexpected(decoded.error());
    return std::move(collect.pcm);
}

}  // namespace quorvik::test

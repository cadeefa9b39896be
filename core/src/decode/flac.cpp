#include "decode/flac.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/analyzer_feed.h"
#include "decode/flac_reader.h"
#include "decode/stream_check.h"
#include "foundation/md5.h"

namespace quorvik {

namespace {

bool all_zero(const std::array<uint8_t, 16>& md5) {
    return std::all_of(md5.begin(), md5.end(), [](uint8_t b) { return b == 0; });
}

// 2^-(bits - 1): integer PCM of `bits` bits to the nominal range -1..1.
float sample_scale(uint32_t bits_per_sample) {
    return std::ldexp(1.0f, -static_cast<int>(bits_per_sample - 1));
}

// Writes interleaved samples in their order, each as its `Bytes` low-order bytes, least
// significant first.
template <uint32_t Bytes>
void append_md5_bytes(std::span<const int32_t> samples, uint8_t* out) {
    for (const int32_t sample : samples) {
        const auto bits = static_cast<uint32_t>(sample);
        for (uint32_t b = 0; b < Bytes; ++b) *out++ = static_cast<uint8_t>(bits >> (8 * b));
    }
}

void append_md5_bytes(std::span<const int32_t> samples, uint32_t sample_bytes, uint8_t* out) {
    switch (sample_bytes) {
        case 1:
            return append_md5_bytes<1>(samples, out);
        case 2:
            return append_md5_bytes<2>(samples, out);
        case 3:
            return append_md5_bytes<3>(samples, out);
        default:
            return append_md5_bytes<4>(samples, out);
    }
}

// Writes `frames` frames of a channel-after-channel block, starting at frame `first`, into
// interleaved integer and f32 frames.
void interleave_block(const FlacBlock& block, size_t first, size_t frames, float scale,
                      std::span<int32_t> ints, std::span<float> values) {
    const size_t block_size = block.block_size;
    const size_t channels = block.channels;
    const std::span<const int32_t> samples = block.samples;
    for (size_t c = 0; c < channels; ++c) {
        const int32_t* in = samples.data() + c * block_size + first;
        int32_t* out_int = ints.data() + c;
        float* out_value = values.data() + c;
        for (size_t i = 0; i < frames; ++i) {
            const int32_t s = in[i];
            out_int[i * channels] = s;
            out_value[i * channels] = static_cast<float>(s) * scale;
        }
    }
}

// A block of another channel count, sample size or rate than STREAMINFO's is a damaged
// stream: the stream's layout, scale, MD5 width and rate would misread its samples.
std::expected<void, DecodeError> check_block_format(const FlacBlock& block,
                                                    const FlacStreamInfo& info) {
    if (block.channels != info.channels) {
        return decode_failure(DecodeSentence::FlacChannelCountChanged);
    }
    if (block.bits_per_sample != info.bits_per_sample) {
        return decode_failure(DecodeSentence::FlacBitsPerSampleChanged);
    }
    if (block.sample_rate != info.sample_rate) {
        return decode_failure(DecodeSentence::FlacSampleRateChanged);
    }
    return {};
}

// Takes each block of a read, its format checked against STREAMINFO.
using BlockFeed = std::function<void(const FlacBlock&)>;

// The block loop of both reads, which differ only in whether they may be stopped: every block in
// order into `feed` up to the end of the stream, which must then hold as many frames as
// STREAMINFO declares. Gives the frames fed; fails with the reader's failure, a block's format
// failure or the end-of-stream check's. Once `stop` is requested the read ends before its next
// block, its length unchecked.
std::expected<uint64_t, DecodeError> read_blocks(FlacReader& reader, const BlockFeed& feed,
                                                 const std::stop_token& stop) {
    const FlacStreamInfo& info = reader.stream_info();
    uint64_t frames = 0;
    for (;;) {
        if (stop.stop_requested()) return frames;
        auto next = reader.next_block();
        if (!next) return std::unexpected(next.error());
        if (!*next) break;
        const FlacBlock& block = **next;
        if (auto format = check_block_format(block, info); !format)
            return std::unexpected(format.error());
        feed(block);
        frames += block.block_size;
    }
    if (auto complete = check_stream_complete(frames, info.total_samples.has_value(),
                                              info.total_samples.value_or(0));
        !complete) {
        return std::unexpected(complete.error());
    }
    return frames;
}

}  // namespace

std::expected<FlacRouteResult, DecodeError> decode_flac_route(const std::filesystem::path& path,
                                                              bool verify_flac_md5,
                                                              const FileWatch& watch) {
    return decode_flac_route(path, verify_flac_md5, mask::all, {}, watch);
}

std::expected<FlacRouteResult, DecodeError> decode_flac_route(const std::filesystem::path& path,
                                                              bool verify_flac_md5,
                                                              AnalysisMask mask,
                                                              const StreamStarted& started,
                                                              const FileWatch& watch) {
    auto reader = open_flac_reader(path, watch);
    if (!reader) return std::unexpected(reader.error());
    const FlacStreamInfo info = reader->stream_info();
    const uint32_t channels = info.channels;
    if (started) started(std::nullopt, info.sample_rate);

    const bool has_reference = !all_zero(info.md5);
    // The digest of the samples as STREAMINFO defines it: every sample in frame order as
    // ceil(bits / 8) bytes of its two's-complement value, least significant byte first.
    std::optional<Md5> md5;
    if (has_reference && verify_flac_md5) md5 = Md5::start();
    const uint32_t sample_bytes = (info.bits_per_sample + 7) / 8;

    Analyzer analyzer(channels, info.sample_rate, mask);
    const float scale = sample_scale(info.bits_per_sample);

    // The sample MD5 reads the same interleaved integers as the analyzer, on a worker of
    // the feed; its byte buffer is sized once for the largest block.
    std::vector<uint8_t> md5_bytes;
    AnalyzerFeed::BlockSink md5_sink;
    if (md5) {
        md5_bytes.resize(size_t{sample_bytes} * channels * AnalyzerFeed::block_frames);
        md5_sink = [&](const FrameBlock& frames) {
            const std::span<const int32_t> ints = *frames.ints;
            append_md5_bytes(ints, sample_bytes, md5_bytes.data());
            md5->update(std::span(md5_bytes).first(ints.size() * sample_bytes));
        };
    }
    AnalyzerFeed feed(analyzer, std::move(md5_sink));

    // Every frame decoded before a failure reaches the analyzer first, so that a fault of a
    // measurement comes before the failure, as when each frame was pushed in turn. The route is
    // never stopped.
    const auto frames_read = read_blocks(
        *reader,
        [&](const FlacBlock& block) {
            // Every (channel, index) lies inside the block: the indices run to the block's own
            // size and its channel count equals the stream's, so no sample access can fail.
            const size_t block_size = block.block_size;
            for (size_t first = 0; first < block_size;) {
                const AnalyzerFeed::Room room = feed.room(true);
                const size_t n = std::min(room.frames, block_size - first);
                interleave_block(block, first, n, scale, room.ints, room.samples);
                feed.commit(n);
                first += n;
            }
        },
        std::stop_token());
    feed.finish();
    if (!frames_read) return std::unexpected(frames_read.error());

    FlacMd5Check md5_check = FlacMd5Check::no_reference();
    if (has_reference) {
        // A digest the crypto library refuses to form leaves the samples unchecked.
        if (!md5) {
            md5_check = FlacMd5Check::not_checked();
        } else if (md5->finish() == info.md5) {
            md5_check = FlacMd5Check::match();
        } else {
            md5_check = FlacMd5Check::mismatch();
        }
    }

    const uint64_t duration_frames = info.total_samples.value_or(*frames_read);
    DecodedStream stream{
        .analyzer = std::move(analyzer),
        .format_label = "FLAC",
        .codec_label = std::nullopt,
        .bits_per_sample = info.bits_per_sample,
        .channels = channels,
        .duration_s = static_cast<double>(duration_frames) / static_cast<double>(info.sample_rate),
        .sample_rate = info.sample_rate,
    };
    return FlacRouteResult{std::move(stream), std::move(md5_check)};
}

std::expected<void, DecodeError> decode_flac_samples(const std::filesystem::path& path,
                                                     PcmSink& sink, std::stop_token stop,
                                                     const FileWatch& watch) {
    auto reader = open_flac_reader(path, watch);
    if (!reader) return std::unexpected(reader.error());
    const FlacStreamInfo info = reader->stream_info();
    const uint32_t channels = info.channels;
    const float scale = sample_scale(info.bits_per_sample);
    sink.begin(channels, info.sample_rate);

    std::vector<float> values;  // one block, grown to the largest block
    const auto read = read_blocks(
        *reader,
        [&](const FlacBlock& block) {
            // As in the route, every sample access lies inside the block.
            const size_t block_size = block.block_size;
            values.resize(block_size * channels);
            float* out = values.data();
            for (size_t i = 0; i < block_size; ++i) {
                for (size_t c = 0; c < channels; ++c) {
                    *out++ = static_cast<float>(block.samples[c * block_size + i]) * scale;
                }
            }
            sink.push(values);
        },
        stop);
    if (!read) return std::unexpected(read.error());
    return {};
}

}  // namespace quorvik

#include "decode/flac.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "decode/flac_reader.h"
#include "decode/stream_check.h"

namespace quorvik {

namespace {

// Incremental MD5 (RFC 1321) of the sample bytes.
class SampleMd5 {
public:
    // No value when the digest cannot be set up (MD5 disabled in the crypto library).
    static std::optional<SampleMd5> start() {
        SampleMd5 md5;
        if (!md5.context_ || EVP_DigestInit_ex(md5.context_.get(), EVP_md5(), nullptr) != 1) {
            return std::nullopt;
        }
        return md5;
    }

    void update(std::span<const uint8_t> bytes) {
        EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
    }

    std::array<uint8_t, 16> finish() {
        std::array<uint8_t, 16> digest{};
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
        return digest;
    }

private:
    struct ContextDeleter {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    SampleMd5() : context_(EVP_MD_CTX_new()) {}

    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context_;
};

bool all_zero(const std::array<uint8_t, 16>& md5) {
    return std::all_of(md5.begin(), md5.end(), [](uint8_t b) { return b == 0; });
}

// 2^-(bits - 1): integer PCM of `bits` bits to the nominal range -1..1.
float sample_scale(uint32_t bits_per_sample) {
    return std::ldexp(1.0f, -static_cast<int>(bits_per_sample - 1));
}

std::optional<DecodeError> check_block_channels(const FlacBlock& block,
                                                const FlacStreamInfo& info) {
    if (block.channels != info.channels) {
        return DecodeError::decode("FLAC channel count changed during decoding");
    }
    return std::nullopt;
}

}  // namespace

std::expected<FlacRouteResult, DecodeError> decode_flac_route(const std::filesystem::path& path,
                                                              bool verify_flac_md5) {
    return decode_flac_route(path, verify_flac_md5, mask::all);
}

std::expected<FlacRouteResult, DecodeError> decode_flac_route(const std::filesystem::path& path,
                                                              bool verify_flac_md5,
                                                              AnalysisMask mask) {
    auto reader = open_flac_reader(path);
    if (!reader) return std::unexpected(reader.error());
    const FlacStreamInfo info = reader->stream_info();
    const uint32_t channels = info.channels;

    const bool has_reference = !all_zero(info.md5);
    // The digest of the samples as STREAMINFO defines it: every sample in frame order as
    // ceil(bits / 8) bytes of its two's-complement value, least significant byte first.
    std::optional<SampleMd5> md5;
    if (has_reference && verify_flac_md5) md5 = SampleMd5::start();
    const uint32_t sample_bytes = (info.bits_per_sample + 7) / 8;
    std::vector<uint8_t> md5_bytes;

    Analyzer analyzer(channels, info.sample_rate, mask);
    const float scale = sample_scale(info.bits_per_sample);
    std::vector<float> float_frame(channels);
    std::vector<int32_t> int_frame(channels);
    uint64_t frames_decoded = 0;

    for (;;) {
        auto next = reader->next_block();
        if (!next) return std::unexpected(next.error());
        if (!*next) break;
        const FlacBlock& block = **next;
        if (auto error = check_block_channels(block, info)) return std::unexpected(*error);

        uint8_t* md5_cursor = nullptr;
        if (md5) {
            md5_bytes.resize(size_t{sample_bytes} * channels * block.block_size);
            md5_cursor = md5_bytes.data();
        }
        for (uint32_t i = 0; i < block.block_size; ++i) {
            for (uint32_t c = 0; c < channels; ++c) {
                const auto sample = flac_block_sample(block, c, i);
                if (!sample) return std::unexpected(sample.error());
                const int32_t s = *sample;
                int_frame[c] = s;
                float_frame[c] = static_cast<float>(s) * scale;
                if (md5_cursor) {
                    const auto bits = static_cast<uint32_t>(s);
                    for (uint32_t b = 0; b < sample_bytes; ++b) {
                        *md5_cursor++ = static_cast<uint8_t>(bits >> (8 * b));
                    }
                }
            }
            analyzer.push_frame(float_frame, std::span<const int32_t>(int_frame));
            ++frames_decoded;
        }
        if (md5) md5->update(md5_bytes);
    }

    if (auto error = check_stream_complete(frames_decoded, info.total_samples.has_value(),
                                           info.total_samples.value_or(0))) {
        return std::unexpected(*error);
    }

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

    const uint64_t duration_frames = info.total_samples.value_or(frames_decoded);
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

std::expected<InterleavedPcm, DecodeError> decode_flac_pcm(const std::filesystem::path& path) {
    auto reader = open_flac_reader(path);
    if (!reader) return std::unexpected(reader.error());
    const FlacStreamInfo info = reader->stream_info();
    const uint32_t channels = info.channels;
    const float scale = sample_scale(info.bits_per_sample);

    // Up to 4 MiB up front; longer streams grow as their blocks arrive.
    constexpr uint64_t max_reserved = 1048576;
    std::vector<float> samples;
    uint64_t frames_decoded = 0;
    try {
        if (info.total_samples) {
            uint64_t wanted = 0;
            if (__builtin_mul_overflow(*info.total_samples, uint64_t{channels}, &wanted)) {
                wanted = max_reserved;
            }
            samples.reserve(std::min(wanted, max_reserved));
        }
        for (;;) {
            auto next = reader->next_block();
            if (!next) return std::unexpected(next.error());
            if (!*next) break;
            const FlacBlock& block = **next;
            if (auto error = check_block_channels(block, info)) return std::unexpected(*error);
            for (uint32_t i = 0; i < block.block_size; ++i) {
                for (uint32_t c = 0; c < channels; ++c) {
                    const auto sample = flac_block_sample(block, c, i);
                    if (!sample) return std::unexpected(sample.error());
                    samples.push_back(static_cast<float>(*sample) * scale);
                }
            }
            frames_decoded += block.block_size;
        }
    } catch (const std::bad_alloc& failure) {
        return std::unexpected(
            DecodeError::decode(std::string("FLAC PCM allocation failed: ") + failure.what()));
    } catch (const std::length_error& failure) {
        return std::unexpected(
            DecodeError::decode(std::string("FLAC PCM allocation failed: ") + failure.what()));
    }

    if (auto error = check_stream_complete(frames_decoded, info.total_samples.has_value(),
                                           info.total_samples.value_or(0))) {
        return std::unexpected(*error);
    }
    return InterleavedPcm{std::move(samples), channels, info.sample_rate};
}

}  // namespace quorvik

/*
 * Builds DSD test fixtures in memory and writes them as files. A periodic multitone signal is made
 * through an FFTW inverse real transform and then turned into one bit per sample by a second-order
 * sigma-delta loop. The bits are packed eight per byte, low bit first with per-channel 4096-byte
 * blocks for DSF, high bit first with one byte per channel interleaved for DFF. Header and chunk
 * builders assemble these; DSF fills in its total-size field last, once the data is appended. The
 * file also writes executable shell scripts.
 */
#include "dsd/dsd_fixtures.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "support/test_support.h"

namespace quorvik::test {

namespace {

constexpr size_t period_samples = 65536;
// Per-channel block size: it is written into the DSF header and also sets how write_dsf groups and
// pads the data.
constexpr uint32_t dsf_block_bytes = 4096;

void put_le(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_be(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_text(std::vector<uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// Packs eight 1-bit samples per byte, first sample in the low bit (DSF) or the high bit (DFF).
uint8_t pack(const std::vector<bool>& bits, size_t first, bool lsb_first) {
    uint8_t byte = 0;
    for (size_t b = 0; b < 8; ++b) {
        const size_t i = first + b;
        // Indices past the end of `bits` leave their bits at 0, which zero-pads the last byte and
        // any block beyond the signal.
        if (i < bits.size() && bits[i]) byte |= static_cast<uint8_t>(1u << (lsb_first ? b : 7 - b));
    }
    return byte;
}

}  // namespace

std::vector<uint8_t> dsf_header(const DsfFields& f) {
    std::vector<uint8_t> out;
    put_text(out, "DSD ");
    put_le(out, f.dsd_chunk_size, 8);
    put_le(out, 0, 8);  // total file size
    put_le(out, 0, 8);  // metadata offset
    put_text(out, f.fmt_id);
    put_le(out, f.fmt_chunk_size, 8);
    put_le(out, 1, 4);                        // format version
    put_le(out, 0, 4);                        // format ID: raw DSD
    // Any channel count other than 1 is written with channel type 2.
    put_le(out, f.channels == 1 ? 1 : 2, 4);  // channel type: mono or stereo
    put_le(out, f.channels, 4);
    put_le(out, f.sample_rate, 4);
    put_le(out, f.bits_per_sample, 4);
    put_le(out, f.sample_count, 8);
    put_le(out, dsf_block_bytes, 4);
    put_le(out, 0, 4);
    return out;
}

std::vector<uint8_t> dff_chunk(const std::string& id, const std::vector<uint8_t>& data,
                               std::optional<uint64_t> declared_size) {
    std::vector<uint8_t> out;
    put_text(out, id);
    put_be(out, declared_size.value_or(data.size()), 8);
    append(out, data);
    // The pad byte is not counted in the size field, which keeps every chunk at an even length.
    if (data.size() % 2 == 1) out.push_back(0);
    return out;
}

std::vector<uint8_t> dff_fs(uint32_t sample_rate) {
    std::vector<uint8_t> data;
    put_be(data, sample_rate, 4);
    return dff_chunk("FS  ", data);
}

std::vector<uint8_t> dff_chnl(uint16_t count, uint16_t ids) {
    static const char* names[] = {"SLFT", "SRGT", "MLFT", "MRGT", "LS  ", "RS  ", "C   ", "LFE "};
    std::vector<uint8_t> data;
    put_be(data, count, 2);
    for (uint16_t i = 0; i < ids; ++i) put_text(data, names[i % 8]);
    return dff_chunk("CHNL", data);
}

std::vector<uint8_t> dff_cmpr(const std::string& type, const std::string& name, bool padded) {
    std::vector<uint8_t> data;
    put_text(data, type);
    data.push_back(static_cast<uint8_t>(name.size()));
    put_text(data, name);
    // Type (4) plus count byte (1) plus an even-length name is odd, so one byte makes it even.
    // Without `padded`, dff_chunk adds the pad instead, while the size field stays odd.
    if (padded && name.size() % 2 == 0) data.push_back(0);
    return dff_chunk("CMPR", data);
}

std::vector<uint8_t> dff_prop(const std::string& type,
                              const std::vector<std::vector<uint8_t>>& subs) {
    std::vector<uint8_t> data;
    put_text(data, type);
    for (const auto& sub : subs) append(data, sub);
    return dff_chunk("PROP", data);
}

std::vector<uint8_t> dff_sound_prop(uint32_t sample_rate, uint16_t channels,
                                    const std::string& compression) {
    const std::string name = compression == "DST " ? "DST Encoded" : "not compressed";
    return dff_prop("SND ", {dff_fs(sample_rate), dff_chnl(channels, channels),
                             dff_cmpr(compression, name, true)});
}

std::vector<uint8_t> dff_form(const std::vector<std::vector<uint8_t>>& chunks,
                              std::optional<uint64_t> declared_size) {
    std::vector<uint8_t> body;
    put_text(body, "DSD ");
    for (const auto& chunk : chunks) append(body, chunk);
    std::vector<uint8_t> out;
    put_text(out, "FRM8");
    // The default size covers the "DSD " form type as well as the chunks.
    put_be(out, declared_size.value_or(body.size()), 8);
    append(out, body);
    return out;
}

std::vector<double> multitone_period(double top_hz, uint32_t seed) {
    const size_t bins = period_samples / 2 + 1;
    fftw_complex* spectrum = fftw_alloc_complex(bins);
    double* signal = fftw_alloc_real(period_samples);
    // The plan is made with FFTW_ESTIMATE before the spectrum is filled, because other planner
    // flags may overwrite the arrays.
    fftw_plan plan =
        fftw_plan_dft_c2r_1d(static_cast<int>(period_samples), spectrum, signal, FFTW_ESTIMATE);
    std::mt19937 random(seed);
    // 2822400 / 65536 ≈ 43.07 Hz per bin. With top_hz = 20000, bins 1 through 464 are set.
    const double bin_hz = static_cast<double>(dsd64_rate) / static_cast<double>(period_samples);
    for (size_t k = 0; k < bins; ++k) {
        const double phase =
            2.0 * std::numbers::pi * (static_cast<double>(random()) / 4294967296.0);
        // The DC bin stays off. Each active bin has unit magnitude, so only its phase varies with
        // the seed.
        const bool on = k > 0 && static_cast<double>(k) * bin_hz <= top_hz;
        spectrum[k][0] = on ? std::cos(phase) : 0.0;
        spectrum[k][1] = on ? std::sin(phase) : 0.0;
    }
    fftw_execute(plan);
    std::vector<double> period(signal, signal + period_samples);
    fftw_destroy_plan(plan);
    fftw_free(signal);
    fftw_free(spectrum);

    double peak = 0.0;
    for (double v : period) peak = std::max(peak, std::abs(v));
    // The unnormalized c2r output is rescaled so that its largest magnitude is exactly 0.5, which
    // makes FFTW's scale factor irrelevant.
    for (double& v : period) v *= 0.5 / peak;
    return period;
}

std::vector<bool> sigma_delta(const std::vector<double>& period, size_t samples) {
    std::vector<bool> bits(samples);
    double i1 = 0.0;
    double i2 = 0.0;
    double y = 1.0;
    for (size_t n = 0; n < samples; ++n) {
        // Two cascaded integrators each subtract the previous ±1 output. The period repeats
        // through the modulo, so any sample count can be produced.
        i1 += period[n % period.size()] - y;
        i2 += i1 - y;
        // The quantizer maps the second integrator's sign to ±1. Its starting value of 1.0 sets
        // the first feedback.
        y = i2 >= 0.0 ? 1.0 : -1.0;
        bits[n] = y > 0.0;
    }
    return bits;
}

std::vector<std::vector<bool>> dsd64_multitone(double top_hz, size_t periods) {
    std::vector<std::vector<bool>> channels;
    for (uint32_t ch = 0; ch < 2; ++ch) {
        channels.push_back(
            sigma_delta(multitone_period(top_hz, 17 + ch), periods * period_samples));
    }
    return channels;
}

void write_dsf(const std::filesystem::path& path, const std::vector<std::vector<bool>>& channels) {
    const size_t samples = channels.front().size();
    const size_t bytes_per_channel = (samples + 7) / 8;
    // Both counts round up. For 65536 samples that is 8192 bytes, or exactly 2 blocks.
    const size_t blocks = (bytes_per_channel + dsf_block_bytes - 1) / dsf_block_bytes;
    std::vector<uint8_t> data;
    for (size_t block = 0; block < blocks; ++block) {
        for (const auto& bits : channels) {
            for (size_t i = 0; i < dsf_block_bytes; ++i) {
                data.push_back(pack(bits, (block * dsf_block_bytes + i) * 8, true));
            }
        }
    }
    DsfFields fields;
    fields.channels = static_cast<uint32_t>(channels.size());
    fields.sample_count = samples;
    std::vector<uint8_t> out = dsf_header(fields);
    put_text(out, "data");
    // The data chunk's size includes its own 12-byte ID and size field.
    put_le(out, 12 + data.size(), 8);
    append(out, data);
    // The DSD chunk records the total file size.
    for (int i = 0; i < 8; ++i)
        out[std::size_t(12 + i)] = static_cast<uint8_t>(out.size() >> (8 * i));
    write_bytes(path, out);
}

void write_dff(const std::filesystem::path& path, const std::vector<std::vector<bool>>& channels) {
    const size_t samples = channels.front().size();
    std::vector<uint8_t> data;
    // A sample count that is not a multiple of 8 leaves the final byte zero-padded.
    for (size_t first = 0; first < samples; first += 8) {
        for (const auto& bits : channels) data.push_back(pack(bits, first, false));
    }
    std::vector<uint8_t> version;
    put_be(version, 0x01050000, 4);
    write_bytes(path, dff_form({dff_chunk("FVER", version),
                                dff_sound_prop(dsd64_rate, static_cast<uint16_t>(channels.size())),
                                dff_chunk("DSD ", data)}));
}

void write_script(const std::filesystem::path& path, const std::string& body) {
    write_text(path, "#!/bin/sh\n" + body);
    // This replaces the mode with rwx for the owner only, so the script can be run directly.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

}  // namespace quorvik::test

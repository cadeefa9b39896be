#pragma once
// DSD fixtures for the tests: byte builders for DSF and DFF headers, a second-order 1-bit
// sigma-delta modulator, and writers of whole DSF and DFF files from its bits.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvik::test {

inline constexpr uint32_t dsd64_rate = 64 * 44100;

// The fields of a DSF file's first 80 bytes; the defaults describe stereo DSD64.
struct DsfFields {
    uint64_t dsd_chunk_size = 28;
    std::string fmt_id = "fmt ";
    uint64_t fmt_chunk_size = 52;
    uint32_t channels = 2;
    uint32_t sample_rate = dsd64_rate;
    uint32_t bits_per_sample = 1;
    uint64_t sample_count = 2822400;
};
std::vector<uint8_t> dsf_header(const DsfFields& fields = {});

// One big-endian DFF chunk: ID, u64 size (the data's length unless `declared_size` is given),
// data and the pad byte of an odd size.
std::vector<uint8_t> dff_chunk(const std::string& id, const std::vector<uint8_t>& data,
                               std::optional<uint64_t> declared_size = std::nullopt);
std::vector<uint8_t> dff_fs(uint32_t sample_rate);
// CHNL with `count` and the IDs of the first `ids` channels.
std::vector<uint8_t> dff_chnl(uint16_t count, uint16_t ids);
// CMPR with a type and a length-prefixed name, padded to an even size when `padded`.
std::vector<uint8_t> dff_cmpr(const std::string& type, const std::string& name, bool padded);
// A "PROP" chunk of the given property type holding the given sub-chunks.
std::vector<uint8_t> dff_prop(const std::string& type,
                              const std::vector<std::vector<uint8_t>>& subs);
// The sound properties of a plain stereo DSD64 stream.
std::vector<uint8_t> dff_sound_prop(uint32_t sample_rate = dsd64_rate, uint16_t channels = 2,
                                    const std::string& compression = "DSD ");
// An "FRM8" form of type "DSD " around the chunks; its size field is the chunks' length
// unless `declared_size` is given.
std::vector<uint8_t> dff_form(const std::vector<std::vector<uint8_t>>& chunks,
                              std::optional<uint64_t> declared_size = std::nullopt);

// A signal at the DSD64 rate, periodic over 65536 samples (one 8192-point block at one eighth
// of the rate): tones at every multiple of 2822400 / 65536 Hz up to `top_hz` with
// pseudo-random phases, scaled to a peak of 0.5 so the modulator stays stable.
std::vector<double> multitone_period(double top_hz, uint32_t seed);

// 1-bit sigma-delta modulation with noise transfer (1 - z^-1)^2; true stands for +1.
std::vector<bool> sigma_delta(const std::vector<double>& period, size_t samples);

// Writes a stereo DSD64 file from one channel of bits per entry of `channels`.
void write_dsf(const std::filesystem::path& path, const std::vector<std::vector<bool>>& channels);
void write_dff(const std::filesystem::path& path, const std::vector<std::vector<bool>>& channels);

// A stereo DSD64 fixture of `periods` 65536-sample periods of tones up to `top_hz`.
std::vector<std::vector<bool>> dsd64_multitone(double top_hz, size_t periods);

// Writes an executable POSIX shell script with the given body after its "#!/bin/sh" line.
void write_script(const std::filesystem::path& path, const std::string& body);

}  // namespace quorvik::test

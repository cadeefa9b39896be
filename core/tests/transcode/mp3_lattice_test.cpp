// The MP3 side of the lattice search against a real encoder: a music-like signal that went
// through libmp3lame and back to 16-bit PCM must show the layer III lattice, the untouched
// original must not.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "transcode/lattice_records.h"
#include "transcode/lattice_search.h"
#include "transcode/mp3.h"

namespace quorvik {
namespace {

constexpr uint32_t rate = 44100;

// Ten seconds of seven tones with vibrato and slow level changes over a little white noise.
std::vector<int32_t> music_like_signal() {
    struct Tone {
        double frequency, amplitude, vibrato_rate, vibrato_depth;
    };
    const Tone tones[] = {{220.0, 0.20, 5.0, 0.006},  {330.0, 0.15, 4.3, 0.004},
                          {440.0, 0.12, 5.7, 0.005},  {587.0, 0.08, 6.1, 0.003},
                          {880.0, 0.05, 4.9, 0.004},  {1320.0, 0.03, 5.3, 0.002},
                          {2637.0, 0.015, 3.7, 0.003}};
    std::mt19937_64 random(2024);
    std::uniform_real_distribution<double> noise(-0.02, 0.02);
    std::vector<double> phase(std::size(tones), 0.0);
    std::vector<int32_t> samples(10 * rate);
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const double t = static_cast<double>(n) / rate;
        double x = noise(random);
        for (std::size_t j = 0; j < std::size(tones); ++j) {
            const Tone& tone = tones[j];
            const double vibrato =
                1.0 + tone.vibrato_depth * std::sin(2.0 * std::numbers::pi * tone.vibrato_rate * t);
            phase[j] += 2.0 * std::numbers::pi * tone.frequency * vibrato / rate;
            const double level =
                0.6 + 0.4 * std::sin(2.0 * std::numbers::pi * (0.3 + 0.1 * double(j)) * t);
            x += tone.amplitude * level * std::sin(phase[j]);
        }
        samples[n] = static_cast<int32_t>(std::lround(std::clamp(x, -1.0, 1.0) * 32767.0));
    }
    return samples;
}

std::vector<double> from_pcm16(const std::vector<int32_t>& pcm) {
    std::vector<double> out(pcm.size());
    for (std::size_t i = 0; i < pcm.size(); ++i) out[i] = static_cast<double>(pcm[i]) / 32768.0;
    return out;
}

// Raw little-endian 16-bit samples as f64 in [-1, 1).
std::vector<double> read_s16le(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = test::read_bytes(path);
    std::vector<double> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto value = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        out[i] = static_cast<double>(value) / 32768.0;
    }
    return out;
}

// The MP3 side of the search on one signal, scanned by the worker on the scan pool.
CodecLatticeResult search(std::vector<double> signal) {
    const std::vector<std::vector<double>> channels = {std::move(signal)};
    return mp3_lattice_search(channels, rate, LatticeSearchParams::mp3(), mp3::run_scan_threads);
}

TEST(Mp3LatticeSearch, FindsTheLatticeOfARealEncoder) {
    const test::TempDir dir;
    const std::vector<int32_t> pcm = music_like_signal();
    test::write_wav_pcm(dir.file("original.wav"), rate, 1, 16, pcm);
    const std::string mp3 = test::shell_quote(dir.file("encoded.mp3").string());
    const std::string raw = test::shell_quote(dir.file("decoded.raw").string());
    ASSERT_EQ(test::run_tool("ffmpeg -nostdin -v error -y -i " +
                             test::shell_quote(dir.file("original.wav").string()) +
                             " -c:a libmp3lame -b:a 128k " + mp3),
              0);
    ASSERT_EQ(test::run_tool("ffmpeg -nostdin -v error -y -i " + mp3 +
                             " -f s16le -acodec pcm_s16le -ac 1 -ar 44100 " + raw),
              0);
    const std::vector<double> decoded = read_s16le(dir.file("decoded.raw"));
    ASSERT_EQ(decoded.size(), pcm.size());  // the decoder trims the encoder's and its own delay

    const CodecLatticeResult original = search(from_pcm16(pcm));
    EXPECT_EQ(original.state, LatticeState::NoEvidence);
    EXPECT_LE(original.score, 0.031);

    const CodecLatticeResult transcoded = search(decoded);
    RecordProperty("original_score", std::to_string(original.score));
    RecordProperty("original_offset", std::to_string(original.offset));
    RecordProperty("transcoded_score", std::to_string(transcoded.score));
    EXPECT_EQ(transcoded.state, LatticeState::Evidence);
    EXPECT_GT(transcoded.score, 0.031);
    // With both delays trimmed, LAME's granule grid sits 48 samples (its MDCT delay) before
    // the signal's granule boundaries.
    EXPECT_EQ(transcoded.offset, 576u - 48u);
}

}  // namespace
}  // namespace quorvik

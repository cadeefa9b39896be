/*
 * Measures a DSD file by running an external decoder program and reading the 32-bit float PCM it
 * writes to a pipe. The output is read 64 KiB at a time, and F32FrameCutter splits the bytes into
 * frames `channels` wide, carrying partial frames across reads. Each frame goes to an Analyzer
 * built with the DSD mask. Success needs no leftover partial frame, an exit code of 0 and at least
 * one frame.
 */
#include "dsd/dsd_ffmpeg.h"

#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "analysis/analysis_mask.h"
#include "dsd/child_process.h"
#include "dsd/dsd_pcm_frames.h"

namespace quorvik {

namespace {

constexpr uint64_t max_channels = 8;
constexpr size_t pipe_read_bytes = 64 * 1024;

// ffmpeg takes its input as a URL: a name with a colon ("a:b.dsf", "file:x.dsf") would name a
// protocol. The file protocol with an absolute path names exactly the local file.
std::string local_file_url(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // If the absolute path cannot be formed, the path as given is put after "file:".
    return "file:" + (error ? path : absolute.string());
}

std::vector<std::string> ffmpeg_arguments(const std::string& path) {
    // The whitelist limits the program to the file and pipe protocols. "-" as the output sends the
    // f32le samples to standard output, and "-v error" keeps the log quiet.
    return {"-protocol_whitelist", "file,pipe", "-v",    "error", "-i",
            local_file_url(path),  "-f",        "f32le", "-"};
}

}  // namespace

std::expected<DecodedStream, DecodeError> decode_dsd_with_ffmpeg(const std::string& program,
                                                                 const std::string& path,
                                                                 uint64_t channels,
                                                                 uint32_t pcm_rate) {
    // A channel count of 0 or above 8 is rejected before any process is started.
    if (channels == 0 || channels > max_channels)
        return decode_failure(DecodeSentence::DsdInvalidStreamParameters);

    auto child = spawn_with_piped_stdout(program, ffmpeg_arguments(path));
    if (!child) return decode_failure(DecodeStage::FfmpegSpawn, std::strerror(child.error()));
    PipeReader& output = child->output();

    Analyzer analyzer(channels, pcm_rate, mask::dsd);
    F32FrameCutter cutter(channels);
    std::vector<uint8_t> buffer(pipe_read_bytes);
    uint64_t frames = 0;
    const auto push = [&](std::span<const float> frame) {
        analyzer.push_frame(frame, std::nullopt);
        ++frames;
    };
    for (;;) {
        auto n = output.read(buffer);
        if (!n) return decode_failure(DecodeStage::FfmpegRead, std::strerror(n.error()));
        if (*n == 0) break;
        // An error from the cutter is passed on as is; on every early return the guard kills and
        // reaps the child.
        if (auto ok = cutter.feed(std::span<const uint8_t>(buffer).first(*n), push); !ok) {
            return std::unexpected(ok.error());
        }
    }
    // Leftover bytes mean the stream ended in the middle of a frame.
    if (cutter.carried_bytes() != 0) return decode_failure(DecodeSentence::IncompleteFfmpegFrame);

    // The wait comes only after the end of stream, so the pipe has been drained first.
    auto exit_code = child->wait();
    if (!exit_code)
        return decode_failure(DecodeStage::FfmpegWait, std::strerror(exit_code.error()));
    if (*exit_code != 0 || frames == 0) return decode_failure(DecodeSentence::FfmpegCouldNotDecode);

    // For example, 352,800 frames at 88,200 Hz give 4.0 s.
    const double duration_s = static_cast<double>(frames) / static_cast<double>(pcm_rate);
    return DecodedStream{std::move(analyzer), "DSD",   std::nullopt, std::nullopt, channels,
                         duration_s,          pcm_rate};
}

}  // namespace quorvik

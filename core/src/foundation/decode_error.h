#pragma once
// The failure value of every decode stage: a failed file operation (Io, with the operating
// system's text) or any other decode failure (Decode, with a fixed sentence, or a fixed prefix
// naming the stage before the description another party gives). Every fixed sentence and prefix
// is named once, in the tables below.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace quorvik {

// The fixed sentences of Decode failures.
enum class DecodeSentence : uint8_t {
    // The probe and the default track's parameters.
    NoDefaultTrack,
    MissingSampleRate,
    MissingChannelLayout,
    OpusUnsupported,
    // The general decoder's packets and buffers, and the decoded stream's end.
    StreamChangedDuringAnalysis,
    StreamChangedDuringDecoding,
    StreamChangedDuringPlayback,
    NonFiniteSample,
    InvalidIntegerWidth,
    NoAudioDecoded,
    IncompleteStream,
    // FLAC blocks.
    InvalidFlacStreamInfo,
    InvalidFlacChannelIndex,
    IncompleteFlacBlock,
    FlacChannelCountChanged,
    FlacBitsPerSampleChanged,
    FlacSampleRateChanged,
    // DSF and DFF headers, and the ffmpeg child's PCM.
    NotDsd,
    NotDff,
    DffInvalidProperty,
    DffMissingSoundProperties,
    DffUnsupportedCompression,
    DsfMissingFmtChunk,
    DsfInvalidHeaderChunkSize,
    DsfMissingDataChunk,
    DsfTruncatedData,
    DsdInvalidStreamParameters,
    IncompleteFfmpegFrame,
    FfmpegCouldNotDecode,
};

// The stages whose failure is their prefix before the description of the library, the
// decoder or the system that failed.
enum class DecodeStage : uint8_t {
    Probe,
    NoDecoder,
    Packet,
    Decoder,
    FlacDecoder,
    FlacOpen,
    FfmpegSpawn,
    FfmpegRead,
    FfmpegWait,
};

template <typename Key>
struct DecodeText {
    Key key;
    std::string_view text;
};

inline constexpr DecodeText<DecodeSentence> decode_sentences[] = {
    {DecodeSentence::NoDefaultTrack, "no default track"},
    {DecodeSentence::MissingSampleRate, "missing sample rate"},
    {DecodeSentence::MissingChannelLayout, "missing channel layout"},
    {DecodeSentence::OpusUnsupported, "Opus decoding is not supported yet"},
    {DecodeSentence::StreamChangedDuringAnalysis, "stream changed during analysis"},
    {DecodeSentence::StreamChangedDuringDecoding, "stream changed during decoding"},
    {DecodeSentence::StreamChangedDuringPlayback, "stream changed during playback"},
    {DecodeSentence::NonFiniteSample, "non-finite PCM sample"},
    {DecodeSentence::InvalidIntegerWidth, "invalid integer sample width"},
    {DecodeSentence::NoAudioDecoded, "no audio data decoded"},
    {DecodeSentence::IncompleteStream, "incomplete audio stream"},
    {DecodeSentence::InvalidFlacStreamInfo, "invalid FLAC stream info"},
    {DecodeSentence::InvalidFlacChannelIndex, "invalid FLAC channel index"},
    {DecodeSentence::IncompleteFlacBlock, "incomplete FLAC block"},
    {DecodeSentence::FlacChannelCountChanged, "FLAC channel count changed during decoding"},
    {DecodeSentence::FlacBitsPerSampleChanged, "FLAC bits per sample changed during decoding"},
    {DecodeSentence::FlacSampleRateChanged, "FLAC sample rate changed during decoding"},
    {DecodeSentence::NotDsd, "not a DSF/DFF file"},
    {DecodeSentence::NotDff, "not a DFF file"},
    {DecodeSentence::DffInvalidProperty, "DFF: invalid or duplicate sound property"},
    {DecodeSentence::DffMissingSoundProperties, "DFF: missing sound properties"},
    {DecodeSentence::DffUnsupportedCompression, "DFF: unsupported compression"},
    {DecodeSentence::DsfMissingFmtChunk, "DSF: missing fmt chunk"},
    {DecodeSentence::DsfInvalidHeaderChunkSize, "DSF: invalid header chunk size"},
    {DecodeSentence::DsfMissingDataChunk, "DSF: missing data chunk"},
    {DecodeSentence::DsfTruncatedData, "truncated DSF data"},
    {DecodeSentence::DsdInvalidStreamParameters, "DSD: invalid stream parameters"},
    {DecodeSentence::IncompleteFfmpegFrame, "incomplete FFmpeg PCM frame"},
    {DecodeSentence::FfmpegCouldNotDecode, "ffmpeg could not decode this DSD file"},
};

inline constexpr DecodeText<DecodeStage> decode_stage_prefixes[] = {
    {DecodeStage::Probe, "probe failed: "},
    {DecodeStage::NoDecoder, "no decoder: "},
    {DecodeStage::Packet, "packet error: "},
    {DecodeStage::Decoder, "decode error: "},
    {DecodeStage::FlacDecoder, "flac decode error: "},
    {DecodeStage::FlacOpen, "flac open failed: "},
    {DecodeStage::FfmpegSpawn, "ffmpeg spawn failed: "},
    {DecodeStage::FfmpegRead, "ffmpeg read failed: "},
    {DecodeStage::FfmpegWait, "ffmpeg wait failed: "},
};

// Each table holds one row per key, in the order of the enum, so that a key indexes its row.
template <typename Key, size_t N>
constexpr bool in_key_order(const DecodeText<Key> (&rows)[N], Key last) {
    for (size_t i = 0; i < N; ++i)
        if (static_cast<size_t>(rows[i].key) != i) return false;
    return N == static_cast<size_t>(last) + 1;
}
static_assert(in_key_order(decode_sentences, DecodeSentence::FfmpegCouldNotDecode));
static_assert(in_key_order(decode_stage_prefixes, DecodeStage::FfmpegWait));

constexpr std::string_view sentence_text(DecodeSentence sentence) {
    return decode_sentences[static_cast<size_t>(sentence)].text;
}

constexpr std::string_view stage_prefix(DecodeStage stage) {
    return decode_stage_prefixes[static_cast<size_t>(stage)].text;
}

class DecodeError {
  public:
    enum class Kind { Io, Decode };

    static DecodeError io(std::string system_text) { return {Kind::Io, std::move(system_text)}; }
    static DecodeError decode(std::string text) { return {Kind::Decode, std::move(text)}; }
    static DecodeError decode(DecodeSentence sentence) {
        return decode(std::string(sentence_text(sentence)));
    }
    // The stage's prefix, then `detail`.
    static DecodeError decode(DecodeStage stage, std::string_view detail) {
        std::string text(stage_prefix(stage));
        text.append(detail);
        return decode(std::move(text));
    }
    // Io error from an errno value, carrying strerror's text.
    static DecodeError from_errno(int error_number);

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }

    // "io error: {}" or "decode error: {}".
    std::string to_string() const;

    bool operator==(const DecodeError&) const = default;

  private:
    DecodeError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

// The Decode failure of a step that returns `std::expected`, made from what `DecodeError::decode`
// takes.
template <typename... Text>
std::unexpected<DecodeError> decode_failure(Text&&... text) {
    return std::unexpected(DecodeError::decode(std::forward<Text>(text)...));
}

}  // namespace quorvik

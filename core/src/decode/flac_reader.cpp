#include "decode/flac_reader.h"

#include <FLAC/stream_decoder.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <vector>

namespace quorvik {

namespace {

struct DecoderDeleter {
    void operator()(FLAC__StreamDecoder* decoder) const { FLAC__stream_decoder_delete(decoder); }
};

using DecoderHandle = std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter>;

// A block written by libFLAC: its shape, as its frame header gives it, and where its samples
// sit in the reader's sample storage.
struct QueuedBlock {
    uint32_t block_size;
    uint32_t channels;
    uint32_t bits_per_sample;
    uint32_t sample_rate;
    size_t offset;
};

}  // namespace

// Everything the libFLAC callbacks touch; it lives on the heap so that its address, which
// libFLAC keeps as client data, survives moves of the reader.
struct FlacReader::State {
    DecoderHandle decoder;
    std::optional<FlacStreamInfo> stream_info;

    // Blocks written during the current `process_single` (libFLAC may write more than one),
    // channel after channel; emptied, keeping its capacity, once all of them were handed out.
    std::vector<int32_t> storage;
    std::vector<QueuedBlock> queue;
    size_t next_in_queue = 0;

    // The first damage report not yet judged, and the failure it became.
    std::optional<FLAC__StreamDecoderErrorStatus> reported_error;
    // The first report other than lost sync: a frame libFLAC found and could not decode.
    std::optional<FLAC__StreamDecoderErrorStatus> frame_error;
    std::optional<DecodeError> failure;

    // The file libFLAC reads, held to `watch`; whether a read found its end (libFLAC asks, as
    // of a stdio stream); the byte after the last frame decoded, to judge what follows it.
    UniqueFd file;
    const FileWatch* watch = nullptr;
    bool at_end = false;
    uint64_t audio_end = 0;
};

namespace {

std::string error_status_text(FLAC__StreamDecoderErrorStatus status) {
    return FLAC__StreamDecoderErrorStatusString[status];
}

FLAC__StreamDecoderWriteStatus on_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                        const FLAC__int32* const buffer[], void* client_data) {
    auto& state = *static_cast<FlacReader::State*>(client_data);
    if (state.reported_error) {
        // Audio after a damage report: what libFLAC wrote stands in for lost audio.
        state.failure =
            DecodeError::decode(DecodeStage::FlacDecoder, error_status_text(*state.reported_error));
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const uint32_t block_size = frame->header.blocksize;
    const uint32_t channels = frame->header.channels;
    state.queue.push_back({block_size, channels, frame->header.bits_per_sample,
                           frame->header.sample_rate, state.storage.size()});
    for (uint32_t c = 0; c < channels; ++c) {
        state.storage.insert(state.storage.end(), buffer[c], buffer[c] + block_size);
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void on_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata,
                 void* client_data) {
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    auto& state = *static_cast<FlacReader::State*>(client_data);
    const auto& info = metadata->data.stream_info;
    FlacStreamInfo facts;
    facts.sample_rate = info.sample_rate;
    facts.channels = info.channels;
    facts.bits_per_sample = info.bits_per_sample;
    // A total of 0 is how STREAMINFO says "unknown".
    if (info.total_samples != 0) facts.total_samples = info.total_samples;
    std::copy(std::begin(info.md5sum), std::end(info.md5sum), facts.md5.begin());
    state.stream_info = facts;
}

// libFLAC reports a damaged frame here and then writes silence in its place, so the report is
// kept for the read to fail on.
void on_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status,
              void* client_data) {
    auto& state = *static_cast<FlacReader::State*>(client_data);
    if (!state.reported_error) state.reported_error = status;
    if (!state.frame_error && status != FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC)
        state.frame_error = status;
}

// Whether the bytes from `offset` to the end of the file can stand after the last frame:
// zero padding, optionally closed by a 128-byte ID3v1 tag. A file that cannot be read
// again is given the benefit of the doubt.
bool is_harmless_tail(const FlacReader::State& state, uint64_t offset) {
    std::vector<char> tail;
    std::array<uint8_t, 4096> chunk;
    for (uint64_t at = offset;;) {
        const ssize_t got = state.watch->read_at(state.file.get(), at, chunk);
        if (got < 0) return true;
        if (got == 0) break;
        tail.insert(tail.end(), chunk.begin(), chunk.begin() + got);
        at += static_cast<uint64_t>(got);
    }
    constexpr size_t id3v1_bytes = 128;
    if (tail.size() >= id3v1_bytes &&
        std::equal(tail.end() - id3v1_bytes, tail.end() - id3v1_bytes + 3, "TAG"))
        tail.resize(tail.size() - id3v1_bytes);
    return std::all_of(tail.begin(), tail.end(), [](char c) { return c == 0; });
}

// libFLAC's stream callbacks over the reader's descriptor, as its own over a stdio stream.
FLAC__StreamDecoderReadStatus on_read(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                      size_t* bytes, void* client_data) {
    auto& state = *static_cast<FlacReader::State*>(client_data);
    const ssize_t got = state.watch->read(state.file.get(), std::span(buffer, *bytes));
    *bytes = got > 0 ? static_cast<size_t>(got) : 0;
    if (got < 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    if (got == 0) {
        state.at_end = true;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderSeekStatus on_seek(const FLAC__StreamDecoder*, FLAC__uint64 offset,
                                      void* client_data) {
    auto& state = *static_cast<FlacReader::State*>(client_data);
    if (offset > static_cast<FLAC__uint64>(std::numeric_limits<off_t>::max()) ||
        ::lseek(state.file.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
        return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    state.at_end = false;
    return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

FLAC__StreamDecoderTellStatus on_tell(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                      void* client_data) {
    const auto& state = *static_cast<const FlacReader::State*>(client_data);
    const off_t position = ::lseek(state.file.get(), 0, SEEK_CUR);
    if (position < 0) return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
    *offset = static_cast<FLAC__uint64>(position);
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus on_length(const FLAC__StreamDecoder*, FLAC__uint64* length,
                                          void* client_data) {
    const auto& state = *static_cast<const FlacReader::State*>(client_data);
    const auto size = state.watch->size_of(state.file.get());
    if (!size) return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
    *length = *size;
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool on_eof(const FLAC__StreamDecoder*, void* client_data) {
    return static_cast<const FlacReader::State*>(client_data)->at_end;
}

}  // namespace

FlacReader::FlacReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
FlacReader::FlacReader(FlacReader&&) noexcept = default;
FlacReader& FlacReader::operator=(FlacReader&&) noexcept = default;
FlacReader::~FlacReader() = default;

const FlacStreamInfo& FlacReader::stream_info() const { return *state_->stream_info; }

std::expected<std::optional<FlacBlock>, DecodeError> FlacReader::next_block() {
    State& state = *state_;
    for (;;) {
        if (state.failure) return std::unexpected(*state.failure);
        if (state.next_in_queue < state.queue.size()) {
            const QueuedBlock& queued = state.queue[state.next_in_queue++];
            const size_t count = size_t{queued.block_size} * queued.channels;
            return FlacBlock{queued.block_size, queued.channels, queued.bits_per_sample,
                             queued.sample_rate,
                             std::span(state.storage).subspan(queued.offset, count)};
        }
        state.queue.clear();
        state.storage.clear();
        state.next_in_queue = 0;

        FLAC__StreamDecoder* decoder = state.decoder.get();
        if (FLAC__stream_decoder_get_state(decoder) == FLAC__STREAM_DECODER_END_OF_STREAM) {
            // A frame found and not decoded is lost audio. Lost sync over bytes that are not
            // audio (a trailing tag, padding) only ends the stream. Lost sync over other bytes
            // is a cut or damaged last frame: a declared total lets the completeness check
            // judge it, without one nothing else would.
            const bool lost_audio =
                state.frame_error || (state.reported_error && !state.stream_info->total_samples &&
                                      !is_harmless_tail(state, state.audio_end));
            if (lost_audio) {
                return std::unexpected(DecodeError::decode(
                    DecodeStage::FlacDecoder, error_status_text(*state.reported_error)));
            }
            return std::optional<FlacBlock>{};
        }
        // A read that failed leaves the decoder aborted, and libFLAC answers true from then on.
        const bool processed =
            FLAC__stream_decoder_process_single(decoder) &&
            FLAC__stream_decoder_get_state(decoder) != FLAC__STREAM_DECODER_ABORTED;
        if (!processed && !state.failure) {
            state.failure = DecodeError::decode(
                DecodeStage::FlacDecoder, FLAC__stream_decoder_get_resolved_state_string(decoder));
        }
        FLAC__uint64 position = 0;
        if (!state.queue.empty() && FLAC__stream_decoder_get_decode_position(decoder, &position)) {
            state.audio_end = position;
        }
    }
}

std::expected<FlacReader, DecodeError> open_flac_reader(const std::filesystem::path& path,
                                                        const FileWatch& watch) {
    const auto open_failed = [](std::string_view text) {
        return decode_failure(DecodeStage::FlacOpen, text);
    };
    auto state = std::make_unique<FlacReader::State>();
    state->decoder.reset(FLAC__stream_decoder_new());
    if (!state->decoder) return open_failed("FLAC__stream_decoder_new failed");
    FLAC__StreamDecoder* decoder = state->decoder.get();
    // The route hashes the samples itself, with the verification switch of the analysis.
    FLAC__stream_decoder_set_md5_checking(decoder, false);

    // Opened here rather than by libFLAC, so that the watch sees the open and every read; a
    // failure says what libFLAC's own opening said.
    auto file = watch.open(path.string());
    if (!file)
        return open_failed(FLAC__StreamDecoderInitStatusString
                               [FLAC__STREAM_DECODER_INIT_STATUS_ERROR_OPENING_FILE]);
    state->file = std::move(*file);
    state->watch = &watch;
    const FLAC__StreamDecoderInitStatus init =
        FLAC__stream_decoder_init_stream(decoder, on_read, on_seek, on_tell, on_length, on_eof,
                                         on_write, on_metadata, on_error, state.get());
    if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        return open_failed(FLAC__StreamDecoderInitStatusString[init]);
    }
    if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder)) {
        return open_failed(FLAC__stream_decoder_get_resolved_state_string(decoder));
    }
    // libFLAC also accepts a bare frame stream without header; a file is FLAC only with a
    // clean STREAMINFO.
    if (state->reported_error) return open_failed(error_status_text(*state->reported_error));
    if (!state->stream_info) {
        return open_failed(FLAC__stream_decoder_get_resolved_state_string(decoder));
    }
    const FlacStreamInfo& info = *state->stream_info;
    if (info.sample_rate == 0 || info.channels == 0 || info.bits_per_sample < 1 ||
        info.bits_per_sample > 32) {
        return std::unexpected(DecodeError::decode(DecodeSentence::InvalidFlacStreamInfo));
    }
    return FlacReader(std::move(state));
}

}  // namespace quorvik

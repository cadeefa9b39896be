/*
 * Answers three questions about a codec id from one fixed table: whether it is linear PCM, whether
 * that PCM is float, and what label it carries. Each public query looks up the id's row through
 * facts_of and reads a single field, so adding a codec means adding only one row.
 */
#include "decode/codec_facts.h"

#include <algorithm>

namespace quorvik {

namespace {

// One row of the table; every row with float_pcm set also has linear_pcm set.
struct CodecFacts {
    AVCodecID id;
    bool linear_pcm = false;
    bool float_pcm = false;
    // Absent means codec_label reports no label, even for linear PCM.
    std::optional<std::string_view> label;
};

// PCM stored unsigned, 64 bits wide or planar is linear PCM without a label of its own.
constexpr CodecFacts codecs[] = {
    {AV_CODEC_ID_VORBIS, false, false, "Vorbis"},
    {AV_CODEC_ID_MP1, false, false, "MP1"},
    {AV_CODEC_ID_MP2, false, false, "MP2"},
    {AV_CODEC_ID_MP3, false, false, "MP3"},
    {AV_CODEC_ID_AAC, false, false, "AAC"},
    {AV_CODEC_ID_OPUS, false, false, "Opus"},
    {AV_CODEC_ID_FLAC, false, false, "FLAC"},
    {AV_CODEC_ID_ALAC, false, false, "ALAC"},
    {AV_CODEC_ID_PCM_S8, true, false, "PCM"},
    {AV_CODEC_ID_PCM_U8, true, false, "PCM"},
    {AV_CODEC_ID_PCM_S16LE, true, false, "PCM"},
    {AV_CODEC_ID_PCM_S16BE, true, false, "PCM"},
    {AV_CODEC_ID_PCM_U16LE, true, false, std::nullopt},
    {AV_CODEC_ID_PCM_U16BE, true, false, std::nullopt},
    {AV_CODEC_ID_PCM_S24LE, true, false, "PCM"},
    {AV_CODEC_ID_PCM_S24BE, true, false, "PCM"},
    {AV_CODEC_ID_PCM_U24LE, true, false, std::nullopt},
    {AV_CODEC_ID_PCM_U24BE, true, false, std::nullopt},
    {AV_CODEC_ID_PCM_S32LE, true, false, "PCM"},
    {AV_CODEC_ID_PCM_S32BE, true, false, "PCM"},
    {AV_CODEC_ID_PCM_U32LE, true, false, std::nullopt},
    {AV_CODEC_ID_PCM_U32BE, true, false, std::nullopt},
    {AV_CODEC_ID_PCM_S64LE, true, false, std::nullopt},
    {AV_CODEC_ID_PCM_S64BE, true, false, std::nullopt},
    {AV_CODEC_ID_PCM_F32LE, true, true, "PCM"},
    {AV_CODEC_ID_PCM_F32BE, true, true, "PCM"},
    {AV_CODEC_ID_PCM_F64LE, true, true, "PCM"},
    {AV_CODEC_ID_PCM_F64BE, true, true, "PCM"},
    {AV_CODEC_ID_PCM_S8_PLANAR, true, false, std::nullopt},
    {AV_CODEC_ID_PCM_S16LE_PLANAR, true, false, std::nullopt},
    {AV_CODEC_ID_PCM_S16BE_PLANAR, true, false, std::nullopt},
    {AV_CODEC_ID_PCM_S24LE_PLANAR, true, false, std::nullopt},
    {AV_CODEC_ID_PCM_S32LE_PLANAR, true, false, std::nullopt},
};

// The facts of `id`; a codec not in the table has none.
CodecFacts facts_of(AVCodecID id) {
    // A linear scan on the id field. With duplicate ids, the first row wins.
    const auto* row = std::ranges::find(codecs, id, &CodecFacts::id);
    // An id not in the table reads as not PCM, not float and unlabelled, so callers never see a
    // missing row.
    return row == std::end(codecs) ? CodecFacts{id, false, false, std::nullopt} : *row;
}

}  // namespace

bool is_linear_pcm(AVCodecID id) { return facts_of(id).linear_pcm; }

bool is_float_pcm(AVCodecID id) { return facts_of(id).float_pcm; }

// For example, AV_CODEC_ID_PCM_U16LE is linear PCM here but has no label, whereas
// AV_CODEC_ID_PCM_S16LE gives "PCM".
std::optional<std::string_view> codec_label(AVCodecID id) { return facts_of(id).label; }

}  // namespace quorvik

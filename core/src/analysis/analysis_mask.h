#pragma once
// Which analyses a run asks for, one bit per entry of `analysis_names`; lists of names are
// always written in that table's order.

#include <array>
#include <cstdint>
#include <string_view>

namespace quorvik {

using AnalysisMask = uint16_t;

namespace mask {
inline constexpr AnalysisMask authenticity = 0x0001;
inline constexpr AnalysisMask bit_depth = 0x0002;
inline constexpr AnalysisMask spectrum = 0x0004;
inline constexpr AnalysisMask stereo = 0x0008;
inline constexpr AnalysisMask phase = 0x0010;
inline constexpr AnalysisMask hf_stereo = 0x0020;
inline constexpr AnalysisMask clipping = 0x0040;
inline constexpr AnalysisMask loudness = 0x0080;
inline constexpr AnalysisMask dynamics = 0x0100;
inline constexpr AnalysisMask clicks = 0x0200;
inline constexpr AnalysisMask dropouts = 0x0400;
inline constexpr AnalysisMask dc_offset = 0x0800;
inline constexpr AnalysisMask flac_md5 = 0x1000;
inline constexpr AnalysisMask fingerprints = 0x2000;

// Every analysis: what the PCM routes request.
inline constexpr AnalysisMask all = 0x3fff;
// All but authenticity, bit depth, clicks and dropouts: what the DSD route requests.
inline constexpr AnalysisMask dsd = 0x39fc;
}  // namespace mask

inline constexpr std::array<std::string_view, 14> analysis_names = {
    "authenticity", "bit-depth", "spectrum", "stereo",   "phase",     "hf-stereo", "clipping",
    "loudness",     "dynamics",  "clicks",   "dropouts", "dc-offset", "flac-md5",  "fingerprints",
};

constexpr bool has_any(AnalysisMask m, AnalysisMask bits) { return (m & bits) != 0; }

}  // namespace quorvik

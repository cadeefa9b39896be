#pragma once
// The decode-free part of the codec-lattice search: screening out lossy codecs, the AAC and MP3
// sides and the merge of their results. The scans are passed in, so a side without one is NotRun.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "transcode/lattice_records.h"
#include "transcode/window_regions.h"

namespace quorvik {

// One scan of one signal (the scan pool of a codec), e.g. aac::run_scan_threads.
using SignalScan = std::function<CodecLatticeResult(
    std::span<const double> samples, std::span<const uint64_t> frames, const GridScanConfig& config,
    const LatticeSearchParams& params)>;

// `scan`, except that once `stop` is requested it scans nothing and answers NotRun: a search
// that was given up starts no further scan.
SignalScan unless_stopped(SignalScan scan, std::stop_token stop);

// The scans of the two sides; an empty one makes its side NotRun.
struct LatticeScanners {
    SignalScan aac;
    SignalScan mp3;
};

// The label trimmed of Unicode white space and lower-cased in ASCII is one of "aac", "ac3",
// "mp1", "mp2", "mp3", "wma", "opus", "eac3", "wmav1", "wmav2", "vorbis".
bool is_lossy_codec_label(std::string_view label);

// AlreadyLossy, carrying the label as stored, for a lossy codec label; nothing for an absent one.
std::optional<LatticeSearchError> lossy_screen(const std::optional<std::string>& codec_label);

// 32000, 44100 or 48000 Hz: the rates with tabulated scale-factor bands.
bool is_lattice_rate(uint32_t sample_rate);

// Channels 0 and 1 (at most) as f64 signals of samples.size() / channels frames each; a trailing
// partial frame is dropped. Empty when channels is 0.
std::vector<std::vector<double>> deinterleave(std::span<const float> samples, uint64_t channels);

// Mean level in dB of a signal's two-frame windows of 1024 samples over the selected indices;
// an index past the last window adds nothing but still counts. -inf for no index.
double mean_selected_level(std::span<const double> signal, std::span<const uint64_t> selection);

// The louder-of choice: true when the second signal is taken, i.e. the first is quieter or
// either level is not a number.
bool prefer_second(double first_level, double second_level);

// The streaming frame choice of each side: AAC frames of 1024 samples over L + R (or the one
// channel), MP3 granules of 576 over (L + R) / 2, each keeping params.frames windows.
WindowRegionSelector aac_region_selector(bool stereo);
WindowRegionSelector mp3_region_selector(bool stereo);

// The AAC side over its selected regions (one channel, or L and R scanned as the louder of L/R
// and of M/S with M = L + R, S = L - R, formed sample by sample in the regions); NotRun without
// a selection or a scan.
CodecLatticeResult aac_region_search(const std::optional<SelectedRegions>& selection,
                                     uint32_t sample_rate, const SignalScan& scan);

// The MP3 side over its selected regions (L, R, M = (L + R) / 2, S = (L - R) / 2 all scanned);
// NotRun for a rate without layer III tables, without a selection or a scan.
CodecLatticeResult mp3_region_search(const std::optional<SelectedRegions>& selection,
                                     uint32_t sample_rate, const LatticeSearchParams& params,
                                     const SignalScan& scan);

// The AAC side over one or two whole channel signals: their regions, then aac_region_search.
CodecLatticeResult aac_lattice_search(std::span<const std::vector<double>> channels,
                                      uint32_t sample_rate, const SignalScan& scan);
// The same with aac::run_scan_threads.
CodecLatticeResult aac_lattice_search(std::span<const std::vector<double>> channels,
                                      uint32_t sample_rate);

// The MP3 side over one or two whole channel signals: their regions, then mp3_region_search.
CodecLatticeResult mp3_lattice_search(std::span<const std::vector<double>> channels,
                                      uint32_t sample_rate, const LatticeSearchParams& params,
                                      const SignalScan& scan);

// Merges the two sides: a side that ran against one that did not counts only with evidence
// (else TooShort); two sides that ran are compared by score / threshold, AAC winning ties.
LatticeOutcome combine_lattice_results(const CodecLatticeResult& aac, const CodecLatticeResult& mp3,
                                       double aac_threshold, double mp3_threshold);

}  // namespace quorvik

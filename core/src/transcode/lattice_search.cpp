/*
 * Decides whether audio carries the quantisation lattice of an AAC or MP3 encode, without decoding
 * it again. A codec label is screened first. Each side then streams the channels through a
 * WindowRegionSelector, keeps only the selected regions and hands them to an injected SignalScan.
 * For stereo, the AAC side scans two signals (the louder of L/R and the louder of M/S), while the
 * MP3 side scans all four; each side takes the highest score over its signals and compares it with
 * a threshold. combine_lattice_results merges the two sides, where NotRun means a side had no
 * selection, no scan or a stopped scan.
 */
#include "transcode/lattice_search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "foundation/text.h"
#include "transcode/aac_scan.h"
#include "transcode/band_tables.h"
#include "transcode/frames.h"
#include "transcode/scan_pool.h"

namespace quorvik {

namespace {

// The samples per AAC frame and per MP3 granule, and the skip counts passed with them to
// WindowRegionSelector; the static_asserts below bound the region size these imply.
constexpr uint64_t aac_frame = 1024;
constexpr uint64_t aac_skip = 2;
constexpr uint64_t mp3_granule = 576;
constexpr uint64_t mp3_skip = 3;

// Compared with the label after trimming and ASCII lower-casing, so every entry must be lower-case
// ASCII to ever match.
constexpr std::array<std::string_view, 11> lossy_codecs = {
    "aac", "ac3", "mp1", "mp2", "mp3", "wma", "opus", "eac3", "wmav1", "wmav2", "vorbis"};

// Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

// Length of the UTF-8 white-space character at the start of `text`, 0 if there is none.
size_t leading_space(std::string_view text) {
    if (text.empty()) return 0;
    const Utf8Step step = utf8_step(text, 0);
    // An invalid UTF-8 sequence counts as no white space, so trimming stops there.
    return step.valid && is_white_space(step.code_point) ? step.length : 0;
}

// Length of the UTF-8 white-space character at the end of `text`, 0 if there is none.
size_t trailing_space(std::string_view text) {
    // Walks back over at most three bytes to the last non-continuation byte, which starts the
    // final character. Three is enough because every code point listed above encodes in at most
    // three bytes.
    size_t start = text.size();
    for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto b = static_cast<unsigned char>(text[text.size() - back]);
        if ((b & 0xc0) != 0x80) {
            start = text.size() - back;
            break;
        }
    }
    // An empty text, or no lead byte within the last three bytes, means nothing to trim.
    if (start == text.size()) return 0;
    const size_t length = text.size() - start;
    // The final character is white space only if decoding from its lead byte consumes exactly the
    // remaining bytes. For example, a trailing U+00A0 (two bytes) gives start = size - 2, length 2
    // and a match; a truncated sequence fails the length check.
    return leading_space(text.substr(start)) == length ? length : 0;
}

CodecLatticeResult with_state(CodecLatticeResult result, double threshold) {
    // The score must be strictly above the threshold, so a score equal to it is NoEvidence.
    // Callers test for NotRun before calling this, since this would overwrite that state.
    result.state = result.score > threshold ? LatticeState::Evidence : LatticeState::NoEvidence;
    return result;
}

// Scans the signals in order with one selection; NotRun when any scan is.
CodecLatticeResult scan_signals(std::span<const std::span<const double>> signals,
                                std::span<const uint64_t> selection, const GridScanConfig& config,
                                const LatticeSearchParams& params, const SignalScan& scan) {
    // Starts at score 0 and offset 0, so a signal replaces it only with a strictly higher score.
    // On a tie the earlier signal's offset stays, and if no score exceeds 0 the offset is 0. The
    // state set here is overwritten later by with_state.
    CodecLatticeResult best{.score = 0.0, .offset = 0, .state = LatticeState::NoEvidence};
    for (std::span<const double> signal : signals) {
        const CodecLatticeResult result = scan(signal, selection, config, params);
        // One NotRun scan discards the scores already gathered, so a stopped search never reports
        // a partial best.
        if (result.state == LatticeState::NotRun) return CodecLatticeResult::not_run();
        if (result.score > best.score) {
            best.score = result.score;
            best.offset = result.offset;
        }
    }
    return best;
}

// Puts the two sides' scores on one scale; e.g. a score of 0.6 against a threshold of 0.5 gives
// 1.2.
double ratio_of(const CodecLatticeResult& result, double threshold) {
    return result.score / threshold;
}

// A region must hold every sample a scan reads from its window's first sample on.
static_assert(aac_offset_cap - 1 + aac_long_block <=
              (std::max(aac_skip, uint64_t{2}) + 1) * aac_frame);
// MP3: the offset cap plus two analysed granules and the granule before them must fit in (3 + 1) *
// 576 = 2304 samples; AAC likewise must fit in 3 * 1024 = 3072.
static_assert(mp3_offset_cap - 1 + 3 * mp3_granule <=
              (std::max(mp3_skip, uint64_t{2}) + 1) * mp3_granule);

// The selection of whole channel signals (the first one, or the first two over the shorter
// length), fed sample by sample as a decode would.
std::optional<SelectedRegions> regions_of(std::span<const std::vector<double>> channels,
                                          WindowRegionSelector selector) {
    // A single channel pushes 0.0 as every right sample.
    if (channels.size() == 1) {
        for (const double x : channels[0]) selector.push(x, 0.0);
    } else {
        // Two channels are paired frame by frame up to the shorter one; any channel past the
        // second is ignored.
        const size_t n = std::min(channels[0].size(), channels[1].size());
        for (size_t i = 0; i < n; ++i) selector.push(channels[0][i], channels[1][i]);
    }
    // The selector is taken by value and consumed here; an empty optional becomes NotRun in the
    // region searches.
    return selector.finish();
}

}  // namespace

SignalScan unless_stopped(SignalScan scan, std::stop_token stop) {
    // An empty scan is returned unwrapped, so the side it feeds still reports NotRun.
    if (!scan) return scan;
    return [scan = std::move(scan), stop = std::move(stop)](
               std::span<const double> samples, std::span<const uint64_t> frames,
               const GridScanConfig& config, const LatticeSearchParams& params) {
        // Checked on every call, so a stop that arrives between the signals of one side ends that
        // side at its next scan; a scan already running is not interrupted here.
        if (stop.stop_requested()) return CodecLatticeResult::not_run();
        return scan(samples, frames, config, params);
    };
}

// Trimming repeats until neither end is white space, so a run of mixed spaces such as a tab
// followed by a space is removed in full before the comparison.
bool is_lossy_codec_label(std::string_view label) {
    while (const size_t n = leading_space(label)) label.remove_prefix(n);
    while (const size_t n = trailing_space(label)) label.remove_suffix(n);
    // Only ASCII letters are lower-cased, so "AAC" matches while non-ASCII characters stay as they
    // are.
    const std::string lowered = ascii_lower(label);
    return std::find(lossy_codecs.begin(), lossy_codecs.end(), lowered) != lossy_codecs.end();
}

std::optional<LatticeSearchError> lossy_screen(const std::optional<std::string>& codec_label) {
    if (codec_label && is_lossy_codec_label(*codec_label)) {
        // Carries the untrimmed label, so the error shows it as stored.
        return LatticeSearchError::already_lossy(*codec_label);
    }
    return std::nullopt;
}

bool is_lattice_rate(uint32_t sample_rate) {
    return sample_rate == 32000 || sample_rate == 44100 || sample_rate == 48000;
}

std::vector<std::vector<double>> deinterleave(std::span<const float> samples, uint64_t channels) {
    // Zero channels would divide by zero below, so no signals are returned.
    if (channels == 0) return {};
    // E.g. 10 samples over 3 channels give 3 frames; channels 0 and 1 are kept and the tenth
    // sample is dropped.
    const uint64_t frames = samples.size() / channels;
    const uint64_t kept = std::min<uint64_t>(channels, 2);
    std::vector<std::vector<double>> signals(kept, std::vector<double>(frames));
    for (uint64_t f = 0; f < frames; ++f) {
        for (uint64_t c = 0; c < kept; ++c) {
            // Frame f of channel c sits at f * channels + c in the interleaved input.
            signals[c][f] = static_cast<double>(samples[f * channels + c]);
        }
    }
    return signals;
}

double mean_selected_level(std::span<const double> signal, std::span<const uint64_t> selection) {
    // No selection gives -inf, which prefer_second ranks below any finite level.
    if (selection.empty()) return -std::numeric_limits<double>::infinity();
    const uint64_t whole = signal.size() / aac_frame;
    // An index adds only when it is below whole - 2, i.e. when frames index to index + 2 are all
    // whole; e.g. 5120 samples give 5 frames and usable indices 0 to 2.
    const uint64_t windows = whole >= 2 ? whole - 2 : 0;
    double sum = 0.0;
    for (uint64_t index : selection) {
        if (index < windows) sum += window_level(signal, aac_frame, index);
    }
    // Divides by every index, skipped ones included, so an index past the end pulls the mean
    // towards 0.
    return sum / static_cast<double>(selection.size());
}

bool prefer_second(double first_level, double second_level) {
    // A NaN on either side takes the second signal; equal levels keep the first.
    return first_level < second_level || std::isnan(first_level) || std::isnan(second_level);
}

WindowRegionSelector aac_region_selector(bool stereo) {
    return WindowRegionSelector(aac_frame, aac_skip, LatticeSearchParams::aac().frames, stereo,
                                1.0);
}

WindowRegionSelector mp3_region_selector(bool stereo) {
    return WindowRegionSelector(mp3_granule, mp3_skip, LatticeSearchParams::mp3().frames, stereo,
                                0.5);
}

CodecLatticeResult aac_region_search(const std::optional<SelectedRegions>& selection,
                                     uint32_t sample_rate, const SignalScan& scan) {
    // Checked first, so neither mid_side nor a scan runs unless both a selection and a scan are
    // present.
    if (!selection || !scan) return CodecLatticeResult::not_run();
    const LatticeSearchParams params = LatticeSearchParams::aac();
    const GridScanConfig config = aac_grid_config(sample_rate);
    const std::span<const uint64_t> frames = selection->local;

    // An empty right region marks a mono selection: only the left region is scanned.
    if (selection->right.empty()) {
        const std::span<const double> signals[] = {selection->left};
        const CodecLatticeResult result = scan_signals(signals, frames, config, params, scan);
        if (result.state == LatticeState::NotRun) return result;
        return with_state(result, lattice_evidence_threshold);
    }

    const std::vector<double>& left = selection->left;
    const std::vector<double>& right = selection->right;
    // Weight 1.0 gives M = L + R and S = L - R.
    const MidSide ms = mid_side(left, right, 1.0);
    // Each selected window is the first two frames of its region, so the levels are the whole
    // signal's.
    const std::span<const double> lr =
        prefer_second(mean_selected_level(left, frames), mean_selected_level(right, frames))
            ? std::span<const double>(right)
            : std::span<const double>(left);
    // Picks the louder of M and S in the same way, so two of the four signals are scanned with the
    // L/R pick first; on equal scores the L/R offset is kept.
    const std::span<const double> mid_or_side =
        prefer_second(mean_selected_level(ms.mid, frames), mean_selected_level(ms.side, frames))
            ? std::span<const double>(ms.side)
            : std::span<const double>(ms.mid);
    const std::span<const double> signals[] = {lr, mid_or_side};
    const CodecLatticeResult result = scan_signals(signals, frames, config, params, scan);
    if (result.state == LatticeState::NotRun) return result;
    return with_state(result, lattice_evidence_threshold);
}

CodecLatticeResult mp3_region_search(const std::optional<SelectedRegions>& selection,
                                     uint32_t sample_rate, const LatticeSearchParams& params,
                                     const SignalScan& scan) {
    // The rate is checked here too, so a direct call with a rate lacking band tables is NotRun as
    // well.
    if (!is_lattice_rate(sample_rate) || !selection || !scan) {
        return CodecLatticeResult::not_run();
    }
    const GridScanConfig config = mp3_grid_config(sample_rate, params);
    const std::span<const uint64_t> frames = selection->local;

    CodecLatticeResult result;
    if (selection->right.empty()) {
        const std::span<const double> signals[] = {selection->left};
        result = scan_signals(signals, frames, config, params, scan);
    } else {
        // Weight 0.5 gives M = (L + R) / 2 and S = (L - R) / 2. All four signals are scanned, L
        // first, so on equal scores the earliest signal keeps its offset.
        const MidSide ms = mid_side(selection->left, selection->right, 0.5);
        const std::span<const double> signals[] = {selection->left, selection->right, ms.mid,
                                                   ms.side};
        result = scan_signals(signals, frames, config, params, scan);
    }
    if (result.state == LatticeState::NotRun) return result;
    // Unlike the AAC side, the threshold comes from params.
    return with_state(result, params.threshold);
}

CodecLatticeResult aac_lattice_search(std::span<const std::vector<double>> channels,
                                      uint32_t sample_rate, const SignalScan& scan) {
    // Empty channels or no scan return before any region is selected; the AAC side checks no
    // sample rate here.
    if (channels.empty() || !scan) return CodecLatticeResult::not_run();
    return aac_region_search(regions_of(channels, aac_region_selector(channels.size() > 1)),
                             sample_rate, scan);
}

CodecLatticeResult aac_lattice_search(std::span<const std::vector<double>> channels,
                                      uint32_t sample_rate) {
    // Binds the AAC scan pool, so callers need no scanner of their own.
    return aac_lattice_search(channels, sample_rate, &aac::run_scan_threads);
}

CodecLatticeResult mp3_lattice_search(std::span<const std::vector<double>> channels,
                                      uint32_t sample_rate, const LatticeSearchParams& params,
                                      const SignalScan& scan) {
    // Rejects input before the channels are streamed, so unsupported input costs no selection
    // pass.
    if (!is_lattice_rate(sample_rate) || channels.empty() || !scan) {
        return CodecLatticeResult::not_run();
    }
    return mp3_region_search(regions_of(channels, mp3_region_selector(channels.size() > 1)),
                             sample_rate, params, scan);
}

LatticeOutcome combine_lattice_results(const CodecLatticeResult& aac, const CodecLatticeResult& mp3,
                                       double aac_threshold, double mp3_threshold) {
    const bool aac_ran = aac.state != LatticeState::NotRun;
    const bool mp3_ran = mp3.state != LatticeState::NotRun;
    // Neither side ran, so there is no score at all.
    if (!aac_ran && !mp3_ran) return std::unexpected(LatticeSearchError::too_short());
    // When one side ran alone, its result counts only with evidence; a NoEvidence result beside a
    // NotRun side still reads as TooShort.
    if (!aac_ran) {
        if (mp3.state == LatticeState::Evidence) return mp3;
        return std::unexpected(LatticeSearchError::too_short());
    }
    if (!mp3_ran) {
        if (aac.state == LatticeState::Evidence) return aac;
        return std::unexpected(LatticeSearchError::too_short());
    }
    // When one side has evidence and the other has none, evidence wins whatever the scores are.
    if (aac.state != mp3.state) return aac.state == LatticeState::Evidence ? aac : mp3;
    // Both with or both without evidence: strictly the larger score / threshold; a tie or a
    // ratio that is not a number keeps AAC.
    if (ratio_of(mp3, mp3_threshold) > ratio_of(aac, aac_threshold)) return mp3;
    // E.g. AAC 0.6 / 0.5 = 1.2 against MP3 0.55 / 0.5 = 1.1 keeps AAC; MP3 needs a strictly higher
    // ratio to win.
    return aac;
}

}  // namespace quorvik

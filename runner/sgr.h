#pragma once
// The SGR parameter values the screen understands and the snapshot writes (ECMA-48 clause
// 8.3.117, with the ISO 8613-6 extended colours), and how they map to the screen's colour
// values: 0-7 the basic colours, 8-15 their bright forms.

#include <cstdint>

namespace kavrist::sgr {

inline constexpr int32_t reset = 0;
inline constexpr int32_t fg_first = 30, fg_last = 37;
inline constexpr int32_t fg_extended = 38;
inline constexpr int32_t fg_default = 39;
inline constexpr int32_t bg_first = 40, bg_last = 47;
inline constexpr int32_t bg_extended = 48;
inline constexpr int32_t bg_default = 49;
inline constexpr int32_t bright_fg_first = 90, bright_fg_last = 97;
inline constexpr int32_t bright_bg_first = 100, bright_bg_last = 107;

// What follows 38 or 48: a palette index, or the three components of a true colour.
inline constexpr int32_t extended_palette = 5;
inline constexpr int32_t extended_true_color = 2;

// The colour values of the bright colours.
inline constexpr int32_t bright_color_first = 8, bright_color_last = 15;

// A bright colour's code less its colour value (82 for the foreground, 92 for the background).
inline constexpr int32_t bright_fg_offset = bright_fg_first - bright_color_first;
inline constexpr int32_t bright_bg_offset = bright_bg_first - bright_color_first;

}  // namespace kavrist::sgr

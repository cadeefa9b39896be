/*
 * Fills the four layer III window tables once, at construction. Normal and short are plain sine
 * windows of 36 and 12 points. Start and stop splice a half of the long sine with flat ones, a
 * half of the short sine and zeros, so that a long block can hand over to short blocks and back.
 */
#include "transcode/mp3_windows.h"

#include <cmath>
#include <numbers>

namespace quorvik {

namespace {

double long_sine(std::size_t i) {
    return std::sin(std::numbers::pi * (static_cast<double>(i) + 0.5) / 36.0);
}

double short_sine(std::size_t i) {
    return std::sin(std::numbers::pi * (static_cast<double>(i) + 0.5) / 12.0);
}

}  // namespace

Mp3Windows::Mp3Windows()
    : normal(long_length), start(long_length), stop(long_length), short_window(short_length) {
    for (std::size_t i = 0; i < long_length; ++i) normal[i] = long_sine(i);
    // Start window: the rising long half for 0..17, ones for 18..23, the falling short half for
    // 24..29 (i - 18 runs 6..11 there), then zeros for 30..35.
    for (std::size_t i = 0; i < long_length; ++i) {
        if (i < 18) {
            start[i] = long_sine(i);
        } else if (i < 24) {
            start[i] = 1.0;
        } else if (i < 30) {
            start[i] = short_sine(i - 18);
        } else {
            start[i] = 0.0;
        }
    }
    // Stop window is start mirrored: zeros, then the rising short half (i - 6 runs 0..5), then
    // ones, then the falling long half.
    for (std::size_t i = 0; i < long_length; ++i) {
        if (i < 6) {
            stop[i] = 0.0;
        } else if (i < 12) {
            stop[i] = short_sine(i - 6);
        } else if (i < 18) {
            stop[i] = 1.0;
        } else {
            stop[i] = long_sine(i);
        }
    }
    for (std::size_t i = 0; i < short_length; ++i) short_window[i] = short_sine(i);
}

}  // namespace quorvik

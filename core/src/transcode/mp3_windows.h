#pragma once
// The four block windows of MPEG-1 layer III (ISO/IEC 11172-3): normal (block
// type 0), start (1), stop (3) over a 36-sample subband block, and short (2) over each of the
// three 12-sample short windows of a block.

#include <cstddef>
#include <vector>

namespace quorvik {

struct Mp3Windows {
    static constexpr std::size_t long_length = 36;
    static constexpr std::size_t short_length = 12;

    Mp3Windows();

    std::vector<double> normal;
    std::vector<double> start;
    std::vector<double> stop;
    std::vector<double> short_window;  // `short` is a keyword
};

}  // namespace quorvik

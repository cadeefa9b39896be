#pragma once
// The authenticity result inside a report: the verdict sentences, the status word and the
// three findings. The flags are all false whenever the status is not "Flagged".

#include <string>

namespace quorvik {

struct AuthenticityVerdict {
    std::string detail = "Not yet analyzed.";
    std::string status = "Not analyzed";
    bool upscaled = false;
    bool upsampled = false;
    bool transcoded = false;

    bool operator==(const AuthenticityVerdict&) const = default;
};

}  // namespace quorvik

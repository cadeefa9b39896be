#pragma once
// The authenticity result inside a report: the verdict sentences, the status word and the
// three findings. The flags are all false whenever the status is not "Flagged".

#include <string>
#include <utility>

namespace quorvik {

struct AuthenticityVerdict {
    std::string detail = "Not yet analyzed.";
    std::string status = "Not analyzed";
    bool upscaled = false;
    bool upsampled = false;
    bool transcoded = false;

    // The verdict of the DSD content check: "Flagged" with `upsampled` when flagged, else
    // "Clean".
    static AuthenticityVerdict from_dsd_check(bool flagged, std::string detail) {
        return {.detail = std::move(detail),
                .status = flagged ? "Flagged" : "Clean",
                .upsampled = flagged};
    }

    bool operator==(const AuthenticityVerdict&) const = default;
};

}  // namespace quorvik

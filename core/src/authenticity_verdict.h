#pragma once
// The authenticity result inside a report: the verdict sentences, the status word and the
// three findings. The flags are all false whenever the status is not Flagged.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace quorvik {

enum class VerdictStatus : uint8_t { NotAnalyzed, Clean, Flagged };

// The word of each status, in the order of the enum.
inline constexpr std::array<std::string_view, 3> verdict_status_texts = {"Not analyzed", "Clean",
                                                                         "Flagged"};
static_assert(verdict_status_texts.size() == static_cast<size_t>(VerdictStatus::Flagged) + 1);

constexpr std::string_view status_text(VerdictStatus status) {
    return verdict_status_texts[static_cast<size_t>(status)];
}

struct AuthenticityVerdict {
    std::string detail = "Not yet analyzed.";
    VerdictStatus status = VerdictStatus::NotAnalyzed;
    bool upscaled = false;
    bool upsampled = false;
    bool transcoded = false;

    // The verdict of the DSD content check: Flagged with `upsampled` when flagged, else Clean.
    static AuthenticityVerdict from_dsd_check(bool flagged, std::string detail) {
        return {.detail = std::move(detail),
                .status = flagged ? VerdictStatus::Flagged : VerdictStatus::Clean,
                .upsampled = flagged};
    }

    bool operator==(const AuthenticityVerdict&) const = default;
};

}  // namespace quorvik

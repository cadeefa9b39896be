#pragma once
// Outcome of checking the MD5 of a FLAC stream's decoded samples against the digest stored in
// its stream header, or the reason the FLAC route could not run.

#include <string>
#include <utility>

namespace quorvik {

class FlacMd5Check {
  public:
    enum class Kind { NoReference, NotChecked, Match, Mismatch, FlacRouteFailed };

    static FlacMd5Check no_reference() { return FlacMd5Check(Kind::NoReference, {}); }
    static FlacMd5Check not_checked() { return FlacMd5Check(Kind::NotChecked, {}); }
    static FlacMd5Check match() { return FlacMd5Check(Kind::Match, {}); }
    static FlacMd5Check mismatch() { return FlacMd5Check(Kind::Mismatch, {}); }
    // `error_text` is the failed route's error as `DecodeError::to_string` renders it.
    static FlacMd5Check route_failed(std::string error_text) {
        return FlacMd5Check(Kind::FlacRouteFailed, std::move(error_text));
    }

    Kind kind() const { return kind_; }
    // The route's error text; empty for every other kind.
    const std::string& failure_text() const { return failure_text_; }

    bool operator==(const FlacMd5Check&) const = default;

  private:
    FlacMd5Check(Kind kind, std::string text) : kind_(kind), failure_text_(std::move(text)) {}

    Kind kind_;
    std::string failure_text_;
};

}  // namespace quorvik

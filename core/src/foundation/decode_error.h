#pragma once
// The failure value of every decode stage: a failed file operation (Io, with the operating
// system's text) or any other decode failure (Decode, with a fixed sentence).

#include <string>
#include <utility>

namespace quorvik {

class DecodeError {
  public:
    enum class Kind { Io, Decode };

    static DecodeError io(std::string system_text) { return {Kind::Io, std::move(system_text)}; }
    static DecodeError decode(std::string text) { return {Kind::Decode, std::move(text)}; }
    // Io error from an errno value, carrying strerror's text.
    static DecodeError from_errno(int error_number);

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }

    // "io error: {}" or "decode error: {}".
    std::string to_string() const;

    bool operator==(const DecodeError&) const = default;

  private:
    DecodeError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

}  // namespace quorvik

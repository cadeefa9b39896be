/*
 * Builds Io errors from errno text and renders either kind behind its kind's prefix.
 */
#include "foundation/decode_error.h"

#include <cstring>

namespace quorvik {

DecodeError DecodeError::from_errno(int error_number) { return io(std::strerror(error_number)); }

std::string DecodeError::to_string() const {
    switch (kind_) {
        case Kind::Io:
            return "io error: " + text_;
        case Kind::Decode:
            return "decode error: " + text_;
    }
    // Only a kind outside both enumerators gets here, and its text goes out bare.
    return text_;
}

}  // namespace quorvik

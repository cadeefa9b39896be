/*
 * Writes a text to a stream and turns a short write or a failed flush into an exception.
 */
#include "console_write.h"

#include <stdexcept>

namespace quorvik::cli {

void write_all(std::FILE* stream, const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() ||
        std::fflush(stream) != 0) {
        // Any stream other than stdout is reported as stderr.
        throw std::runtime_error(stream == stdout ? "failed printing to stdout"
                                                  : "failed printing to stderr");
    }
}

}  // namespace quorvik::cli

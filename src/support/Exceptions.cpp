/*
 * Builds printf-style message text, and gives the system's text for an errno value.
 */
#include "support/Exceptions.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace korvella {

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // The first pass, with no buffer, measures the text; the second formats from the copy, since
    // the first used up args. A length of 0 or an error gives empty text.
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out;
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, again);
        out.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(again);
    return out;
}

std::string SysErrorMessage(int error) {
    char buf[256];
    // GNU strerror_r returns the text, which need not be in buf.
    return strerror_r(error, buf, sizeof buf);
}

} // namespace korvella

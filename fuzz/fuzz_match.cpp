// The wildcard matcher: pattern and name are split at the first NUL of the input. Besides
// memory errors and hangs (the star's backtracking), a pattern without any wildcard character
// must match exactly its own text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "unzip/extract/uzMatch.h"

using namespace korvella;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    std::string_view input(reinterpret_cast<const char*>(Data), Size);
    size_t cut = input.find('\0');
    std::string_view pattern = input.substr(0, cut);
    std::string_view text =
        cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    volatile bool matched = PatternMatches(pattern, text);
    (void)matched;
    (void)MatchPattern(pattern, text);
    if (pattern.find_first_of("*?<[") == std::string_view::npos && !pattern.empty() &&
        PatternMatches(pattern, pattern) != true)
        __builtin_trap();
    return 0;
}

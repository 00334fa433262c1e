// Wildcard patterns for choosing archive entries by their stored path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvella {

enum TPatternMatch {
    pmMatched = 1,      // the pattern matches the whole text
    pmPatternEnded = 2, // the pattern ended while text remained
    pmTextEnded = 3,    // the text ended while pattern remained, or a star found no way to match
    pmSetMismatch = 4,  // a set did not accept the text character
    pmCharMismatch = 5, // a literal character differed
    pmBadPattern = 6,   // a set was malformed
};

// The characters a star set accepts, in the order the set lists them, and whether it is negated.
struct TCharSet {
    std::vector<unsigned char> Chars;
    bool Negated = false;
    bool Accepts(unsigned char c) const;
};

// True exactly when MatchPattern gives pmMatched. FoldCase false compares the characters as they
// are, as names on this system are compared.
bool PatternMatches(std::string_view Pattern, std::string_view Text, bool FoldCase = true);
// The full match; pattern and text are lower-cased first unless FoldCase is false.
TPatternMatch MatchPattern(std::string_view Pattern, std::string_view Text, bool FoldCase = true);
// True when any of the patterns matches the text.
bool AnyPatternMatches(const std::vector<std::string>& Patterns, std::string_view Text,
                       bool FoldCase = true);

// A pattern as a user types it in a shell, in the matcher's language: '/' between folders is
// '\', and the sets [abc], [a-z], [!abc] and [^abc] become <abc>, <a-z>, <!abc> and <^abc>. A
// '<' of the user's own is a character, written as the set that holds it; a '[' without its ']'
// is a character too.
std::string PatternFromShell(std::string_view Typed);

// A star against the rest of the text: Tail is the pattern from the star on, or the pattern after
// a star set's closing '>' with StarSet in force. Both strings are taken as already lower-cased.
TPatternMatch MatchStarTail(std::string_view Tail, std::string_view Text,
                            const TCharSet* StarSet = nullptr);

} // namespace korvella

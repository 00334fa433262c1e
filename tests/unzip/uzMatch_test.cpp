#include "unzip/extract/uzMatch.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace korvella;

namespace {

struct MatchCase {
    const char* pattern;
    const char* text;
    bool matches;
};

} // namespace

TEST(Wildcards, Outcomes) {
    const MatchCase cases[] = {
        // "*.*" wants a dot somewhere in the whole path
        {"*.*", "files\\book.swf", true},
        {"*.*", "readme.", true},
        {"*.*", "old.docs\\notes", true},
        {"*.*", "files\\readme", false},
        {"*.*", "readme", false},
        // stars and question marks
        {"*", "", true},
        {"*", "anything\\at all", true},
        {"**", "", false},
        {"a**", "a", false},
        {"a*", "a", true},
        {"*?", "a", false},
        {"*?", "ab", true},
        {"?*", "a", true},
        {"", "", true},
        {"", "a", false},
        // case folding, backslashes are ordinary characters
        {"*.TXT", "Docs\\Readme.txt", true},
        {"docs\\*", "docs\\img\\a.jpg", true},
        {"d?cs\\a", "docs\\a", true},
        {"docs?a", "docs\\a", true},
        // sets
        {"<abc>x", "bx", true},
        {"<abc>x", "dx", false},
        {"<!abc>x", "dx", true},
        {"<!abc>x", "bx", false},
        {"<^abc>x", "dx", true},
        {"<^abc>x", "bx", false},
        {"<a-c>", "b", true},
        {"<c-a>", "b", false},
        {"<c-a>", "c", false},
        {"<>", "", false},
        {"<>", ">", false},
        {"<abc", "a", false},
        {"<abc", "d", false},
        {"x<", "x", false},
        {"x<", "xa", false},
        {"x<!", "xa", false},
        {"[a]", "[a]", true},
        {"[a]", "a", false},
        // star sets
        {"*<0-9>.txt", "123.txt", true},
        {"*<0-9>.txt", ".txt", true},
        {"*<0-9>.txt", "12a.txt", false},
        {"data*<0-9>", "data42", true},
        {"data*<0-9>", "data", false},
        {"data*<0-9>", "data4x", false},
        {"*<!x>", "abc", true},
        {"*<!x>", "axc", false},
        {"*<c-a>", "abc", false},
        {"*<ab", "abc", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PatternMatches(c.pattern, c.text), c.matches)
            << "'" << c.pattern << "' against '" << c.text << "'";
}

TEST(Wildcards, ResultCodes) {
    EXPECT_EQ(MatchPattern("abc", "abd"), pmCharMismatch);
    EXPECT_EQ(MatchPattern("ab", "abc"), pmPatternEnded);
    EXPECT_EQ(MatchPattern("abc", "ab"), pmTextEnded);
    EXPECT_EQ(MatchPattern("<xy>", "a"), pmSetMismatch);
    EXPECT_EQ(MatchPattern("<>", "a"), pmBadPattern);
    EXPECT_EQ(MatchPattern("<a-", "a"), pmBadPattern);
    EXPECT_EQ(MatchPattern("<a->", "a"), pmBadPattern);
}

// Malformed and random patterns never read outside their strings (run under the sanitizers).
TEST(Wildcards, MalformedPatternsStayInsideTheirStrings) {
    const char alphabet[] = "<>!^-*?ab\\.";
    std::mt19937 rng(42);
    for (int round = 0; round < 20000; ++round) {
        std::string pattern, text;
        size_t plen = rng() % 9, tlen = rng() % 9;
        for (size_t i = 0; i < plen; ++i)
            pattern += alphabet[rng() % (sizeof alphabet - 1)];
        for (size_t i = 0; i < tlen; ++i)
            text += alphabet[rng() % (sizeof alphabet - 1)];
        // Exact-size heap copies, so a read past the end is caught.
        std::unique_ptr<char[]> p(new char[pattern.size()]);
        std::unique_ptr<char[]> t(new char[text.size()]);
        std::copy(pattern.begin(), pattern.end(), p.get());
        std::copy(text.begin(), text.end(), t.get());
        TPatternMatch r = MatchPattern(std::string_view(p.get(), pattern.size()),
                                       std::string_view(t.get(), text.size()));
        ASSERT_GE(r, pmMatched);
        ASSERT_LE(r, pmBadPattern);
    }
}

// Many stars against a long text that does not match: each pair of rests is tried once, so the
// answer comes at once (found by fuzzing: such a pattern took minutes, and here for ever).
TEST(PatternMatches, ManyStarsAgainstALongText) {
    const std::string text(300, 'a');
    const std::string pattern = "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b";
    for (bool foldCase : {true, false}) {
        EXPECT_FALSE(PatternMatches(pattern, text, foldCase));
        EXPECT_TRUE(PatternMatches(pattern, text + "b", foldCase));
    }
    // Letters as they are: the case matters.
    EXPECT_FALSE(PatternMatches(pattern, text + "B", false));
    EXPECT_TRUE(PatternMatches(pattern, text + "B", true));
}

// Patterns as typed in a shell: sets in brackets, '/' between folders, a user's own '<' a
// character; a bracket without its end is a character too.
TEST(PatternFromShell, Translations) {
    const struct {
        const char* typed;
        const char* pattern;
    } cases[] = {
        {"docs/*.txt", "docs\\*.txt"},
        {"d[12].txt", "d<12>.txt"},
        {"[!cd]*", "<!cd>*"},
        {"[^a-c]x", "<^a-c>x"},
        {"[]a]", "<]a>"},
        {"[!]]", "<!]>"},
        {"a<b", "a<<>b"},
        {"a[b", "a[b"},
        {"[", "["},
        {"[!", "[!"},
        {"[]", "[]"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PatternFromShell(c.typed), c.pattern) << c.typed;
    // A translated set matches what the typed one means.
    EXPECT_TRUE(PatternMatches(PatternFromShell("a<[0-9].TXT"), "a<5.txt", true));
    EXPECT_FALSE(PatternMatches(PatternFromShell("[!]]x"), "]x", false));
}

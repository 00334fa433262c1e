#include "unzip/extract/uzMatch.h"

#include "platform/Platform.h"

#include <cstdint>
#include <unordered_map>

namespace korvella {

namespace {

using uchar = unsigned char;

// What the rest of a pattern gives against the rest of a text, remembered for the one pattern
// and text being matched: each star tries every place in the text, and without this a pattern
// with many stars would try the same pairs of rests again and again, for ever as far as the
// user can tell (found by fuzzing).
struct TMatchMemo {
    std::string_view Pattern, Text;
    std::unordered_map<uint64_t, TPatternMatch> Results;
};
thread_local TMatchMemo* matchMemo = nullptr;

TPatternMatch matchLowered(std::string_view P, std::string_view T);

bool within(std::string_view Part, std::string_view Whole) {
    return Part.data() >= Whole.data() && Part.data() + Part.size() == Whole.data() + Whole.size();
}

TPatternMatch matchRemembered(std::string_view P, std::string_view T) {
    TMatchMemo* memo = matchMemo;
    if (memo == nullptr || !within(P, memo->Pattern) || !within(T, memo->Text))
        return matchLowered(P, T);
    const uint64_t key = static_cast<uint64_t>(P.data() - memo->Pattern.data()) << 32 |
                         static_cast<uint64_t>(T.data() - memo->Text.data());
    if (auto it = memo->Results.find(key); it != memo->Results.end()) return it->second;
    const TPatternMatch r = matchLowered(P, T);
    memo->Results.emplace(key, r);
    return r;
}

// Reads the items of a set whose first item is at P[p] (after "<" and any "!" or "^").
// Tests c against them, or, when Collect is given, gathers every character they accept.
// On success p is just past the closing ">" and Accepted tells whether an item took c.
TPatternMatch readSetItems(std::string_view P, size_t& p, uchar c, bool& Accepted,
                           std::vector<uchar>* Collect) {
    Accepted = false;
    if (p >= P.size() || P[p] == '>') return pmBadPattern; // nothing, or an empty set
    while (true) {
        if (p >= P.size()) return pmBadPattern; // ran past the end
        if (P[p] == '>') break;
        uchar s = static_cast<uchar>(P[p]);
        uchar e = s;
        if (p + 1 < P.size() && P[p + 1] == '-') {
            if (p + 2 >= P.size() || P[p + 2] == '>') return pmBadPattern;
            e = static_cast<uchar>(P[p + 2]);
            p += 3;
        } else {
            p += 1;
        }
        if (Collect != nullptr) {
            for (unsigned ch = s; ch <= e; ++ch)
                Collect->push_back(static_cast<uchar>(ch));
            continue;
        }
        if (c >= s && c <= e) {
            Accepted = true;
            // Skip to the set's end.
            while (p < P.size() && P[p] != '>')
                ++p;
            if (p >= P.size()) return pmBadPattern;
            break;
        }
    }
    ++p; // past ">"
    return pmMatched;
}

// "<", optional "!" or "^", the items: p at "<" on entry.
TPatternMatch readSetHead(std::string_view P, size_t& p, bool& Negated) {
    ++p;
    Negated = false;
    if (p >= P.size()) return pmBadPattern;
    if (P[p] == '!' || P[p] == '^') {
        Negated = true;
        ++p;
        if (p >= P.size()) return pmBadPattern;
    }
    return pmMatched;
}

TPatternMatch matchSet(std::string_view P, size_t& p, uchar c) {
    bool negated = false;
    if (readSetHead(P, p, negated) != pmMatched) return pmBadPattern;
    bool accepted = false;
    TPatternMatch r = readSetItems(P, p, c, accepted, nullptr);
    if (r != pmMatched) return r;
    return accepted != negated ? pmMatched : pmSetMismatch;
}

TPatternMatch matchLowered(std::string_view P, std::string_view T) {
    if (P == "*") return pmMatched;
    size_t p = 0;
    size_t t = 0;
    while (p < P.size()) {
        if (t >= T.size()) return (P[p] == '*' && p + 1 == P.size()) ? pmMatched : pmTextEnded;
        if (P[p] == '*') {
            if (p + 1 < P.size() && P[p + 1] == '<') {
                size_t q = p + 1;
                TCharSet set;
                if (readSetHead(P, q, set.Negated) != pmMatched) return pmTextEnded;
                bool unused = false;
                if (readSetItems(P, q, 0, unused, &set.Chars) != pmMatched || set.Chars.empty())
                    return pmTextEnded;
                return MatchStarTail(P.substr(q), T.substr(t), &set);
            }
            return MatchStarTail(P.substr(p), T.substr(t), nullptr);
        }
        if (P[p] == '<') {
            TPatternMatch r = matchSet(P, p, static_cast<uchar>(T[t]));
            if (r != pmMatched) return r;
            ++t;
            continue;
        }
        if (P[p] != '?' && P[p] != T[t]) return pmCharMismatch;
        ++p;
        ++t;
    }
    return t >= T.size() ? pmMatched : pmPatternEnded;
}

} // namespace

bool TCharSet::Accepts(unsigned char c) const {
    for (unsigned char ch : Chars)
        if (ch == c) return true;
    return false;
}

TPatternMatch MatchStarTail(std::string_view Tail, std::string_view Text, const TCharSet* StarSet) {
    size_t p = 0;
    size_t t = 0;
    while (p < Tail.size() && (Tail[p] == '*' || Tail[p] == '?') && t < Text.size()) {
        if (Tail[p] == '?') ++t;
        ++p;
    }
    if (t >= Text.size()) return pmTextEnded;
    if (!Tail.empty() && p >= Tail.size()) return pmMatched;
    for (size_t pos = t; pos < Text.size(); ++pos) {
        if (!Tail.empty() && (Tail[p] == Text[pos] || Tail[p] == '<')) {
            if (matchRemembered(Tail.substr(p), Text.substr(pos)) == pmMatched) return pmMatched;
        }
        if (StarSet != nullptr &&
            StarSet->Accepts(static_cast<unsigned char>(Text[pos])) == StarSet->Negated)
            return pmTextEnded;
    }
    if (Tail.empty() && StarSet != nullptr) return pmMatched;
    return pmTextEnded;
}

TPatternMatch MatchPattern(std::string_view Pattern, std::string_view Text, bool FoldCase) {
    std::string P = FoldCase ? platform::AnsiLowerCase(Pattern) : std::string(Pattern);
    std::string T = FoldCase ? platform::AnsiLowerCase(Text) : std::string(Text);
    TMatchMemo memo{P, T, {}};
    struct TInstall {
        TMatchMemo* Outer;
        explicit TInstall(TMatchMemo* Memo) : Outer(matchMemo) { matchMemo = Memo; }
        ~TInstall() { matchMemo = Outer; }
    } install(&memo);
    return matchLowered(P, T);
}

bool PatternMatches(std::string_view Pattern, std::string_view Text, bool FoldCase) {
    return MatchPattern(Pattern, Text, FoldCase) == pmMatched;
}

bool AnyPatternMatches(const std::vector<std::string>& Patterns, std::string_view Text,
                       bool FoldCase) {
    for (const std::string& pattern : Patterns)
        if (PatternMatches(pattern, Text, FoldCase)) return true;
    return false;
}

std::string PatternFromShell(std::string_view Typed) {
    std::string out;
    out.reserve(Typed.size() + 8);
    for (size_t i = 0; i < Typed.size(); ++i) {
        const char c = Typed[i];
        if (c == '/') {
            out += '\\';
        } else if (c == '<') {
            out += "<<>";
        } else if (c == '[') {
            // The set's items begin after any '!' or '^'; a ']' right there is an item.
            size_t first = i + 1;
            if (first < Typed.size() && (Typed[first] == '!' || Typed[first] == '^')) ++first;
            size_t close = Typed.find(']', first + 1);
            if (first >= Typed.size() || close == std::string_view::npos) {
                out += c;
                continue;
            }
            out += '<';
            out.append(Typed, i + 1, close - i - 1);
            out += '>';
            i = close;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace korvella

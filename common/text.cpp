/*
 * Builds the text that goes into programs in two independent ways. Capitalising decodes UTF-8 into
 * code points, maps each through sorted case tables and encodes the result straight into the
 * output; a capital sigma is the exception, since its form depends on its neighbours. Bytes that
 * don't decode travel as marked units, so they come out unchanged. Comment cleaning skips decoding
 * and replaces byte patterns in a single pass.
 */
#include "common/text.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace brenmil::text {

namespace {

struct CaseRow {
    char32_t cp;
    char32_t out[3];  // zero-padded
};

struct CpRange {
    char32_t lo, hi;
};

#include "common/unicase_table.inc"

// Binary search, so the rows must ascend by cp. A null result means the character has no row and
// maps to itself.
template <size_t N>
const CaseRow* find_row(const CaseRow (&rows)[N], char32_t c) {
    auto it =
        std::lower_bound(std::begin(rows), std::end(rows), c, [](const CaseRow& r, char32_t v) { return r.cp < v; });
    return (it != std::end(rows) && it->cp == c) ? it : nullptr;
}

// The ranges must ascend without overlapping: the last one starting at or before c is then the
// only one that can hold it.
template <size_t N>
bool in_ranges(const CpRange (&rs)[N], char32_t c) {
    auto it = std::upper_bound(std::begin(rs), std::end(rs), c, [](char32_t v, const CpRange& r) { return v < r.lo; });
    return it != std::begin(rs) && std::prev(it)->hi >= c;
}

bool ignorable(char32_t c) { return in_ranges(kCaseIgnorable, c); }
bool cased(char32_t c) { return in_ranges(kCasedOnly, c); }

// Decodes UTF-8; a byte that starts no valid sequence is kept as a raw unit
// (marked by the high flag) and written back unchanged.
constexpr char32_t kRaw = 0x80000000u;

std::vector<char32_t> decode(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        // The lead byte gives its low bits and each continuation byte adds six: E2 82 AC goes 0x2,
        // 0x82, 0x20AC.
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1Fu) : len == 3 ? (b & 0x0Fu) : (b & 0x07u);
        bool ok = len > 0 && i + static_cast<size_t>(len) <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            auto t = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((t >> 6) != 2) ok = false;
            else c = (c << 6) | (t & 0x3Fu);
        }
        // Smallest code point per length, which rejects overlong forms: C0 80 decodes to 0, below
        // 0x80. Surrogates and values above 0x10FFFF are refused too.
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
        // Only one byte is consumed on failure, so the next is tried as a fresh start: E2 41 gives
        // a raw E2, then the letter A.
        if (!ok) {
            out.push_back(kRaw | b);
            ++i;
            continue;
        }
        out.push_back(c);
        i += static_cast<size_t>(len);
    }
    return out;
}

void encode(std::string& out, char32_t c) {
    // Must be tested first, because a marked unit is above 0x10000 and would otherwise be written
    // as four bytes.
    if (c & kRaw) {
        out.push_back(static_cast<char>(c & 0xFFu));
    } else if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

template <size_t N>
void put_mapped(std::string& out, const CaseRow (&rows)[N], char32_t c) {
    const CaseRow* r = (c & kRaw) ? nullptr : find_row(rows, c);
    if (!r) {
        encode(out, c);
        return;
    }
    for (char32_t m : r->out)
        if (m) encode(out, m);
}

// The lower form of a capital sigma at position i: final when a cased
// character precedes it and none follows, case-ignorable ones skipped.
char32_t sigma_at(const std::vector<char32_t>& cs, size_t i) {
    // Reads the decoded input, not the output, so mappings already written can't affect the scan.
    size_t j = i;
    while (j > 0 && ignorable(cs[j - 1])) --j;
    if (j == 0 || !cased(cs[j - 1])) return 0x3C3;
    size_t k = i + 1;
    while (k < cs.size() && ignorable(cs[k])) ++k;
    return (k == cs.size() || !cased(cs[k])) ? 0x3C2 : 0x3C3;
}

}  // namespace

std::string capitalize(std::string_view s) {
    std::vector<char32_t> cs = decode(s);
    std::string out;
    out.reserve(s.size() + 8);
    for (size_t i = 0; i < cs.size(); ++i) {
        // The first character takes this branch even when it is a capital sigma, so sigma_at only
        // sees i >= 1.
        if (i == 0) put_mapped(out, kTitleRows, cs[0]);
        else if (cs[i] == 0x3A3) encode(out, sigma_at(cs, i));
        else put_mapped(out, kLowerRows, cs[i]);
    }
    return out;
}

std::string comment_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // Bytes of a multi-byte character are all 0x80 or above, so the ASCII tests can't match inside
    // one.
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        auto u = static_cast<unsigned char>(c);
        if (c == '\r') {
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
            out.push_back(' ');
        } else if (u < 0x20 || u == 0x7F) {
            out.push_back(' ');  // the line breaks and every other control character
        } else if (c == '(') {
            out.push_back('[');
        } else if (c == ')') {
            // The length check comes before the lookahead; a C2 at the very end is copied as it
            // is.
            out.push_back(']');
        } else if (u == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) {
            out.push_back(' ');  // U+0085, next line
            ++i;
        } else if (u == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            out.push_back(' ');  // U+2028 line and U+2029 paragraph separators
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace brenmil::text

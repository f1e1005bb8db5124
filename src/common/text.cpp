/*
 * Treats UTF-8 text as a sequence of code points on top of ICU's character data. The helpers that
 * walk characters go through step(), which always moves forward and marks bad bytes instead of
 * failing, so lengths, cuts and trims agree on where characters begin. The ASCII helpers, split
 * and the non-empty case of replace_all work on plain bytes. Number parsing builds on trim, and
 * the slice and extension helpers only compute positions. Nothing here keeps state between calls.
 */
#include "common/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <limits>

namespace tv::text {
namespace {

// One decoding step shared by every helper. Invalid bytes give U+FFFD and advance by the
// maximal ill-formed subpart, so counts and cuts agree with to_u32.
struct Step {
    char32_t cp;
    std::size_t next;
    // Tells a genuine U+FFFD in the text from one that stands in for bad bytes; cp alone cannot.
    bool valid;
};

Step step(std::string_view s, std::size_t i) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto len = static_cast<int32_t>(s.size());
    auto pos = static_cast<int32_t>(i);
    UChar32 c = 0;
    U8_NEXT(p, pos, len, c);
    if (c < 0) return {0xFFFD, static_cast<std::size_t>(pos), false};
    return {static_cast<char32_t>(c), static_cast<std::size_t>(pos), true};
}

// Byte offset of code point number n (or the end).
std::size_t offset_of(std::string_view s, std::size_t n) {
    // When the text has fewer than n code points the loop stops at the end, so callers may pass
    // counts that are too large, std::string::npos included.
    std::size_t i = 0;
    while (n > 0 && i < s.size()) {
        i = step(s, i).next;
        --n;
    }
    return i;
}

}  // namespace

std::u32string to_u32(std::string_view utf8) {
    std::u32string out;
    // A code point takes at least one byte, so the byte count is an upper bound and the loop never
    // reallocates.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const Step st = step(utf8, i);
        out.push_back(st.cp);
        i = st.next;
    }
    return out;
}

std::string to_utf8(char32_t cp) {
    // Surrogates and values above U+10FFFF must be replaced first, because U8_APPEND_UNSAFE does
    // not check what it encodes.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    uint8_t buf[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, static_cast<UChar32>(cp));  // cp is a scalar value, buf fits it
    return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::string to_utf8(std::u32string_view cps) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t cp : cps) out += to_utf8(cp);
    return out;
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const Step st = step(s, i);
        if (!st.valid) return false;
        i = st.next;
    }
    return true;
}

std::size_t length(std::string_view utf8) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < utf8.size(); i = step(utf8, i).next) ++n;
    return n;
}

std::string left(std::string_view utf8, std::size_t n) {
    return std::string(utf8.substr(0, offset_of(utf8, n)));
}

std::string substr(std::string_view utf8, std::size_t start, std::size_t count) {
    // The count is applied to the rest after start, so start + count is never added up and cannot
    // overflow. For "aé中b" with start 1 and count 2, b is 1, the rest is "é中b", its offset for 2
    // is 5 bytes, and the result is "é中".
    const std::size_t b = offset_of(utf8, start);
    const std::string_view rest = utf8.substr(b);
    return std::string(rest.substr(0, offset_of(rest, count)));
}

bool is_space(char32_t cp) {
    // The file separators U+001C..U+001F count as white space in the rules this mirrors.
    if (cp >= 0x1C && cp <= 0x1F) return true;
    return u_isUWhiteSpace(static_cast<UChar32>(cp));
}

bool is_format_char(char32_t cp) {
    return u_charType(static_cast<UChar32>(cp)) == U_FORMAT_CHAR;
}

bool is_letter_or_digit(char32_t cp) {
    const auto c = static_cast<UChar32>(cp);
    // Letters are settled first, then the three number categories (decimal, letter-like, other, so
    // "½" counts), and last the numeric property, for characters whose category is not a number.
    if (u_isalpha(c)) return true;
    const auto mask = U_GET_GC_MASK(c);
    if (mask & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) return true;
    return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string trim(std::string_view utf8) {
    std::size_t b = 0;
    while (b < utf8.size()) {
        const Step st = step(utf8, b);
        if (!st.valid || !is_space(st.cp)) break;
        b = st.next;
    }
    // Scan forward so the end is found on character boundaries.
    std::size_t e = b;
    // e moves only past characters that are to be kept, so inner white space survives. For " a b
    // " b is 1, e becomes 2 after "a", stays there over the space, becomes 4 after "b" and stays,
    // giving "a b". Text of white space only leaves e equal to b, hence "".
    for (std::size_t i = b; i < utf8.size();) {
        const Step st = step(utf8, i);
        if (!st.valid || !is_space(st.cp)) e = st.next;
        i = st.next;
    }
    return std::string(utf8.substr(b, e - b));
}

std::string lower(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const Step st = step(utf8, i);
        if (st.valid) {
            // The mapped character can need a different number of bytes, such as U+023A (2 bytes)
            // to U+2C65 (3 bytes), so the result is rebuilt rather than changed in place.
            out += to_utf8(static_cast<char32_t>(u_tolower(static_cast<UChar32>(st.cp))));
        } else {
            out.append(utf8.substr(i, st.next - i));  // bad bytes pass through untouched
        }
        i = st.next;
    }
    return out;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.starts_with(prefix);
}
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.ends_with(suffix);
}

namespace {
// Independent of the locale; bytes of multi-byte UTF-8 characters fall outside A to Z and stay as
// they are.
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// Empty fields are kept: "a,,b" gives "a", "", "b", a trailing separator adds a final "", and
// empty input gives one empty string.
std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    std::size_t b = 0;
    for (;;) {
        const std::size_t e = s.find(sep, b);
        if (e == std::string_view::npos) {
            out.emplace_back(s.substr(b));
            return out;
        }
        out.emplace_back(s.substr(b, e - b));
        b = e + 1;
    }
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    // Handled apart because the search loop below would never advance on an empty pattern. "ab"
    // with "-" becomes "-a-b-".
    if (from.empty()) {
        // An empty pattern matches between every two characters and at both ends.
        for (std::size_t i = 0; i < s.size();) {
            const std::size_t next = step(s, i).next;
            out.append(to);
            out.append(s.substr(i, next - i));
            i = next;
        }
        out.append(to);
        return out;
    }
    std::size_t b = 0;
    for (;;) {
        const std::size_t e = s.find(from, b);
        if (e == std::string_view::npos) break;
        out.append(s.substr(b, e - b));
        out.append(to);
        // The search goes on behind the match in the source, so inserted text is not searched
        // again: "aaa" with "aa" to "b" gives "ba".
        b = e + from.size();
    }
    out.append(s.substr(b));
    return out;
}

std::optional<long long> parse_int(std::string_view s) {
    const std::string t = trim(s);
    std::string_view v = t;
    bool negative = false;
    if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
        negative = v.front() == '-';
        v.remove_prefix(1);
    }
    if (v.empty()) return std::nullopt;
    // Accumulate as a negative number so the minimum value fits too.
    constexpr long long kMin = std::numeric_limits<long long>::min();
    long long acc = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        const int d = c - '0';
        // Tests before multiplying, so acc * 10 - d cannot overflow. With acc at
        // -922337203685477580, d = 8 passes and lands exactly on the minimum, while d = 9 makes
        // the bound -922337203685477579 and is refused.
        if (acc < (kMin + d) / 10) return std::nullopt;
        acc = acc * 10 - d;
    }
    if (negative) return acc;
    // The minimum has no positive counterpart: "9223372036854775808" is refused, with a minus sign
    // it is accepted.
    if (acc == kMin) return std::nullopt;
    return -acc;
}

long long parse_int_or(std::string_view s, long long fallback) {
    return parse_int(s).value_or(fallback);
}

// An absent stop means the end, and an end before the beginning gives an empty range. With n = 5,
// start -2 and no stop give {3, 5}; start 4 and stop 1 give {4, 4}.
SliceRange slice_range(std::size_t n, long long start, std::optional<long long> stop) {
    const auto size = static_cast<long long>(n);
    auto clamp = [size](long long v) {
        if (v < 0) v += size;
        if (v < 0) return 0LL;
        return v > size ? size : v;
    };
    const long long b = clamp(start);
    const long long e = stop ? clamp(*stop) : size;
    return {static_cast<std::size_t>(b), static_cast<std::size_t>(e < b ? b : e)};
}

StemExt split_ext(std::string_view name) {
    const std::size_t sep = name.find_last_of("/\\");
    const std::size_t seg = sep == std::string_view::npos ? 0 : sep + 1;
    std::size_t first = seg;
    while (first < name.size() && name[first] == '.') ++first;
    // The search covers the whole name, so the dot may belong to a folder or to the leading dots;
    // dot < first rejects both. "dir.d/file" and ".profile" have no extension, while ".a.b" splits
    // into ".a" and ".b".
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot < first) return {std::string(name), {}};
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

}  // namespace tv::text

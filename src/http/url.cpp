/*
 * Decodes and encodes percent sequences and splits query strings into decoded pairs. parse_query
 * cuts at & and = before it decodes, so an encoded %26 or %3D stays part of its key or value.
 */
#include "http/url.hpp"

namespace tv::http {
namespace {
int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string percent_decode(std::string_view s, bool plus_as_space) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // Two characters must follow the percent sign: for "%4" the test is 2 < 2, so the sign is
        // copied as it stands.
        if (c == '%' && i + 2 < s.size()) {
            int hi = hexval(s[i + 1]), lo = hexval(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // "%4A" gives 4 * 16 + 10 = 74, the letter J.
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plus_as_space && c == '+' ? ' ' : c);
    }
    return out;
}

std::string percent_encode(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because a negative char would index outside the digit table below.
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

Params parse_query(std::string_view qs) {
    Params out;
    std::size_t pos = 0;
    // For "a=1&" the last round starts at 4, equal to the size, and its empty item is skipped;
    // then pos becomes 5 and the loop ends.
    while (pos <= qs.size()) {
        std::size_t amp = qs.find('&', pos);
        if (amp == std::string_view::npos) amp = qs.size();
        std::string_view item = qs.substr(pos, amp - pos);
        if (!item.empty()) {
            // The first '=' splits, so "a=b=c" gives the key a and the value "b=c".
            std::size_t eq = item.find('=');
            if (eq == std::string_view::npos)
                out.emplace_back(percent_decode(item, true), "");
            else
                out.emplace_back(percent_decode(item.substr(0, eq), true),
                                 percent_decode(item.substr(eq + 1), true));
        }
        pos = amp + 1;
    }
    return out;
}

}  // namespace tv::http

/*
 * Copies a raw header block line by line, leaves out the unwanted headers, then adds the caller's
 * lines and a fresh blank line. spooled_head uses this to swap the body's framing headers for a
 * zero length and the token.
 */
#include "http/spool_head.hpp"

#include "common/text.hpp"
#include "http/spool_registry.hpp"

namespace tv::http {

std::string rewrite_head(std::string_view head, bool drop_length, std::string_view extra) {
    std::string out;
    out.reserve(head.size() + extra.size());
    bool first = true;
    // Kept across rounds, so a folded line is dropped or copied together with the header it
    // belongs to.
    bool dropping = false;
    std::size_t pos = 0;
    while (pos < head.size()) {
        std::size_t end = head.find('\n', pos);
        end = end == std::string_view::npos ? head.size() : end + 1;
        const std::string_view line = head.substr(pos, end - pos);
        pos = end;
        if (first) {
            out += line;
            first = false;
            continue;
        }
        // Not copied here, because extra has to come before the blank line that is added at the
        // end.
        if (line == "\r\n" || line == "\n") break;  // the blank line ends the block
        // A folded line continues the header before it.
        if (line.front() != ' ' && line.front() != '\t') {
            const auto name = text::trim(line.substr(0, line.find(':')));
            // The token header goes whatever drop_length says.
            dropping = text::iequals_ascii(name, kSpoolTokenHeader) ||
                       (drop_length && (text::iequals_ascii(name, "Content-Length") ||
                                        text::iequals_ascii(name, "Transfer-Encoding")));
        }
        if (!dropping) out += line;
    }
    out += extra;
    out += "\r\n";
    return out;
}

std::string spooled_head(std::string_view head, std::string_view token) {
    std::string extra = "Content-Length: 0\r\n";
    extra += kSpoolTokenHeader;
    extra += ": ";
    extra += token;
    extra += "\r\n";
    return rewrite_head(head, true, extra);
}

}  // namespace tv::http

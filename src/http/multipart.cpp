/*
 * Splits a multipart/form-data body into fields and files, and reads the header parameters that
 * describe them. The boundary from multipart_boundary is what parse_multipart expects; it walks
 * the body from delimiter to delimiter and calls header_param on each part's Content-Disposition.
 * The splitting and trimming helpers return views into their input, so that text must outlive
 * them.
 */
#include "http/multipart.hpp"

#include "common/text.hpp"
#include "http/url.hpp"

namespace tv::http {
namespace {

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Splits `a; b="x;y"; c` at semicolons outside quotes.
std::vector<std::string_view> split_params(std::string_view v) {
    std::vector<std::string_view> out;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        // Inside quotes a backslash hides the next character, so the \" in b="x\";y" does not
        // close the quote and the semicolon stays in the value.
        if (quoted && c == '\\') {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            out.push_back(trim_ascii(v.substr(start, i - start)));
            start = i + 1;
        }
    }
    // The last piece has no semicolon after it. Pushing it unconditionally also means the result
    // is never empty, even for empty input.
    out.push_back(trim_ascii(v.substr(start)));
    return out;
}

std::string unquote(std::string_view s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
        std::string out;
        for (std::size_t i = 1; i + 1 < s.size(); ++i) {
            // A backslash right before the closing quote has nothing to escape and is kept: "a\"b"
            // gives a"b, while "a\" gives a\.
            if (s[i] == '\\' && i + 2 < s.size()) ++i;
            out.push_back(s[i]);
        }
        return out;
    }
    return std::string(s);
}

}  // namespace

std::optional<std::string> header_param(std::string_view header_value, std::string_view name) {
    // Holds the first plain match while the loop goes on, since a later name* form takes
    // precedence over it.
    std::optional<std::string> plain;
    auto parts = split_params(header_value);
    // Piece 0 is the main value, such as form-data, not a parameter.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        auto p = parts[i];
        auto eq = p.find('=');
        if (eq == std::string_view::npos) continue;
        auto key = trim_ascii(p.substr(0, eq));
        auto val = trim_ascii(p.substr(eq + 1));
        if (key.size() == name.size() + 1 && key.back() == '*' &&
            text::iequals_ascii(key.substr(0, name.size()), name)) {
            // RFC 5987: charset'language'percent-encoded
            auto q1 = val.find('\'');
            // For UTF-8''a%20b the quotes are at 5 and 6, so a%20b is decoded. With fewer than two
            // quotes the parameter is skipped and a plain one can still be used.
            auto q2 = q1 == std::string_view::npos ? q1 : val.find('\'', q1 + 1);
            if (q2 != std::string_view::npos) return percent_decode(val.substr(q2 + 1));
        } else if (text::iequals_ascii(key, name) && !plain) {
            plain = unquote(val);
        }
    }
    return plain;
}

std::optional<std::string> multipart_boundary(std::string_view content_type) {
    auto semi = content_type.find(';');
    auto type = trim_ascii(content_type.substr(0, semi));
    if (!text::iequals_ascii(type, "multipart/form-data")) return std::nullopt;
    auto b = header_param(content_type, "boundary");
    // An empty boundary would reduce the delimiter to a bare "--".
    if (!b || b->empty() || b->size() > 200) return std::nullopt;
    return b;
}

MultipartResult parse_multipart(std::string_view body, std::string_view boundary) {
    MultipartResult res;
    const std::string delim = "--" + std::string(boundary);
    // The CRLF before a delimiter belongs to the delimiter, so it is left out of the part's data.
    const std::string next_delim = "\r\n" + delim;

    std::size_t pos = body.find(delim);
    if (pos == std::string_view::npos) return res;
    pos += delim.size();
    for (;;) {
        // After a delimiter: "--" ends the body, CRLF starts a part.
        if (body.substr(pos, 2) == "--") {
            res.ok = true;
            return res;
        }
        // Tolerate transport padding before the CRLF.
        while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
        if (body.substr(pos, 2) != "\r\n") return res;
        pos += 2;
        std::size_t hdr_end = body.find("\r\n\r\n", pos);
        std::string_view headers_block;
        std::size_t data_start;
        // Tested before hdr_end is used, because here hdr_end could point at a blank line inside
        // the data or a later part.
        if (body.substr(pos, 2) == "\r\n") {  // a part without headers
            data_start = pos + 2;
        } else {
            if (hdr_end == std::string_view::npos) return res;
            headers_block = body.substr(pos, hdr_end - pos);
            data_start = hdr_end + 4;
        }
        std::size_t data_end = body.find(next_delim, data_start);
        if (data_end == std::string_view::npos) return res;  // cut off
        std::string_view data = body.substr(data_start, data_end - data_start);

        std::optional<std::string> name, filename;
        std::string ctype;
        std::size_t lp = 0;
        // On the last line le equals the block size, so lp moves past it and the loop ends. An
        // empty block gets one harmless pass.
        while (lp <= headers_block.size()) {
            std::size_t le = headers_block.find("\r\n", lp);
            if (le == std::string_view::npos) le = headers_block.size();
            auto line = headers_block.substr(lp, le - lp);
            auto colon = line.find(':');
            if (colon != std::string_view::npos) {
                auto hname = trim_ascii(line.substr(0, colon));
                auto hval = trim_ascii(line.substr(colon + 1));
                if (text::iequals_ascii(hname, "Content-Disposition")) {
                    name = header_param(hval, "name");
                    filename = header_param(hval, "filename");
                } else if (text::iequals_ascii(hname, "Content-Type")) {
                    ctype = std::string(hval);
                }
            }
            lp = le + 2;
        }
        // A part without a name is dropped. A filename parameter, even an empty one, makes it a
        // file; the content type is kept for files only.
        if (name) {
            if (filename)
                res.files.push_back({*name, *filename, ctype, data});
            else
                res.fields.push_back({*name, std::string(data)});
        }
        // Leaves pos just after a delimiter, as the top of the loop requires.
        pos = data_end + next_delim.size();
    }
}

}  // namespace tv::http

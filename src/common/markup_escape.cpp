/*
 * One pass over the bytes replaces markup characters with entities; the public functions share it
 * and differ only in the switches they pass, so a change to the loop reaches all three.
 */
#include "common/markup_escape.hpp"

namespace tv::markup {
namespace {

struct Rules {
    bool quote = false;       // " -> &quot;
    bool apostrophe = false;  // ' -> &apos;
    bool drop_controls = false;
};

std::string escape(std::string_view s, Rules rules) {
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    // Looking at single bytes is enough for UTF-8: the bytes of a multi-byte character are 0x80 or
    // above and match no case.
    for (char ch : s) {
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += rules.quote ? "&quot;" : "\"";
                break;
            case '\'':
                out += rules.apostrophe ? "&apos;" : "'";
                break;
            // The cast matters where char is signed: without it those bytes would be negative,
            // compare below 0x20 and be dropped.
            default:
                // XML 1.0 allows tab, line feed and carriage return of the C0 controls only.
                if (rules.drop_controls && static_cast<unsigned char>(ch) < 0x20 && ch != '\t' &&
                    ch != '\n' && ch != '\r')
                    break;
                out += ch;
        }
    }
    return out;
}

}  // namespace

std::string escape_text(std::string_view s) {
    return escape(s, {});
}

std::string escape_attribute(std::string_view s) {
    return escape(s, {.quote = true});
}

std::string escape_xml(std::string_view s) {
    return escape(s, {.quote = true, .apostrophe = true, .drop_controls = true});
}

}  // namespace tv::markup

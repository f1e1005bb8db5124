#pragma once
// Text put into HTML or XML markup, escaped for where it goes: between tags, inside a
// double-quoted attribute, or anywhere in an XML document that must stay well-formed.
// Bytes are copied as they are otherwise (UTF-8 passes through unchecked).
#include <string>
#include <string_view>

namespace tv::markup {

// Between tags: & < > escaped; quotes stay as they are.
std::string escape_text(std::string_view s);

// Inside a double-quoted attribute value: & < > " escaped; the apostrophe stays.
std::string escape_attribute(std::string_view s);

// XML text or an attribute in either quotes (SSML): & < > " ' escaped, and the control
// characters XML 1.0 forbids (C0 apart from tab, line feed and carriage return) dropped.
std::string escape_xml(std::string_view s);

}  // namespace tv::markup

#pragma once
// Turning a fetched page's bytes into UTF-8 text. The character set is taken from the
// Content-Type header, else from the page's own meta declaration, else from the detector
// (uchardet); the bytes are converted with iconv. A label that is wrong (the bytes do not
// decode with it) falls through to the next source; the last resort is UTF-8 with every
// undecodable byte replaced by U+FFFD. A page labelled Latin-1 whose bytes are valid UTF-8
// and that starts like a document is read as UTF-8 (servers label UTF-8 pages so by default).
#include <optional>
#include <string>
#include <string_view>

namespace tv::web2local {

struct DecodedPage {
    std::string text;     // UTF-8
    std::string charset;  // the character set used, as iconv knows it
    std::string source;   // "header", "meta", "detected", "repaired" or "fallback"
};

// The charset parameter of a Content-Type value, lower-cased, "" when there is none.
std::string charset_from_content_type(std::string_view content_type);
// The charset a page declares in its first 4 KiB (<meta charset> or the http-equiv form).
std::string charset_from_meta(std::string_view bytes);
// The detector's guess, lower-cased, "" when it has none.
std::string detect_charset(std::string_view bytes);

// The bytes converted from the named character set to UTF-8; nullopt when the set is
// unknown or the bytes do not decode with it. Labels are read as browsers read them
// (gb2312 and gbk as GB18030, iso-8859-1 as windows-1252).
std::optional<std::string> convert_to_utf8(std::string_view bytes, std::string_view charset);

DecodedPage decode_page(std::string_view bytes, std::string_view content_type);

}  // namespace tv::web2local

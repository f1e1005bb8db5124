/*
 * Turns page bytes of uncertain encoding into UTF-8 text. decode_page gathers up to three
 * candidate labels and tries them in order through convert_to_utf8, which maps the label to an
 * iconv name and gives up at the first sequence that does not decode, so a wrong label costs one
 * attempt. If none fits, strict UTF-8 is tried, and then a byte-by-byte repair that cannot fail.
 * Nothing is kept between calls except the compiled patterns.
 */
#include "web2local/page_decoding.hpp"

#include <iconv.h>
#include <uchardet/uchardet.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "common/regex.hpp"
#include "common/text.hpp"

namespace tv::web2local {
namespace {

// Labels whose browser meaning differs from iconv's: browsers decode them as the superset.
std::string iconv_name(std::string_view label) {
    const std::string l = text::lower_ascii(text::trim(label));
    // GB18030 contains the characters of the older sets, so a page that uses more than its label
    // allows still decodes.
    if (l == "gb2312" || l == "gbk" || l == "x-gbk" || l == "gb_2312-80" || l == "cp936" ||
        l == "euc-cn")
        return "GB18030";
    // The two differ in bytes 0x80 to 0x9F: 0x93 is a curly quote in windows-1252 but a control
    // character in iso-8859-1.
    if (l == "iso-8859-1" || l == "latin1" || l == "us-ascii" || l == "ascii" || l == "l1")
        return "WINDOWS-1252";
    if (l == "big5") return "BIG5-HKSCS";
    if (l == "shift_jis" || l == "sjis" || l == "x-sjis") return "CP932";
    if (l == "utf8") return "UTF-8";
    // Upper case matters to the callers, which compare the result with "UTF-8" and "WINDOWS-1252".
    // An empty label stays empty and is refused by convert_to_utf8.
    std::string upper = l;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// A mark left in place would become an invisible first character of the text.
std::string strip_bom(std::string_view s) {
    if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
    return std::string(s);
}

bool looks_like_utf8_document(std::string_view bytes) {
    // Pure ASCII reads the same either way, so it is no evidence for UTF-8 and needs no repair.
    const bool has_non_ascii = std::any_of(
        bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (!has_non_ascii || !text::is_valid_utf8(bytes)) return false;
    const std::string head(bytes.substr(0, 100));
    return head.find("DOCTYPE") != std::string::npos ||
           text::lower_ascii(head).find("<html") != std::string::npos;
}

}  // namespace

std::string charset_from_content_type(std::string_view content_type) {
    // The semicolon is required and the quotes are optional: text/html; charset="UTF-8" gives
    // "utf-8".
    static const Regex re(R"(;\s*charset\s*=\s*["']?([A-Za-z0-9._:\-]+))", Regex::kCaseless);
    auto m = re.search(content_type);
    return m ? text::lower_ascii(m->group(1)) : std::string();
}

std::string charset_from_meta(std::string_view bytes) {
    const std::string_view head = bytes.substr(0, 4096);
    // One pattern serves both forms, because the lazy part skips over other attributes, including
    // http-equiv and the start of content, up to charset=.
    static const Regex direct(R"(<meta[^>]*?\bcharset\s*=\s*["']?\s*([A-Za-z0-9._:\-]+))",
                              Regex::kCaseless);
    // The head may not be valid UTF-8 (it is in the page's own charset); the patterns only
    // look at ASCII, so the bytes are read as Latin-1 for matching.
    std::string ascii;
    ascii.reserve(head.size());
    for (char c : head) ascii.push_back(static_cast<unsigned char>(c) < 0x80 ? c : '?');
    auto m = direct.search(ascii);
    return m ? text::lower_ascii(m->group(1)) : std::string();
}

std::string detect_charset(std::string_view bytes) {
    std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> det(uchardet_new(),
                                                                                 uchardet_delete);
    if (!det) return {};
    if (uchardet_handle_data(det.get(), bytes.data(), bytes.size()) != 0) return {};
    // The detector settles its guess only when told that the data has ended, so this must come
    // before asking for the name.
    uchardet_data_end(det.get());
    const char* name = uchardet_get_charset(det.get());
    // The name belongs to the detector, so it is copied into a string before det is released.
    return name ? text::lower_ascii(name) : std::string();
}

std::optional<std::string> convert_to_utf8(std::string_view bytes, std::string_view charset) {
    const std::string from = iconv_name(charset);
    if (from.empty()) return std::nullopt;
    if (from == "UTF-8") {
        // UTF-8 input needs no iconv, only a validity check after the byte order mark is cut off.
        std::string s = strip_bom(bytes);
        if (!text::is_valid_utf8(s)) return std::nullopt;
        return s;
    }
    iconv_t cd = ::iconv_open("UTF-8", from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // Closes the descriptor on every return below, including the failing ones.
    std::unique_ptr<void, int (*)(iconv_t)> guard(cd, ::iconv_close);
    std::string out;
    // Only a first guess, 216 bytes for an input of 100; the loop doubles it when iconv runs out
    // of room.
    out.resize(bytes.size() * 2 + 16);
    char* in_ptr = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    std::size_t done = 0;
    while (in_left > 0) {
        // Recomputed each round because resize may move the buffer. iconv advances in_ptr and
        // in_left itself, so the next round goes on where the last one stopped.
        char* out_ptr = out.data() + done;
        std::size_t out_left = out.size() - done;
        const std::size_t r = ::iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
        // Updated before the error test, so output produced before E2BIG is kept.
        done = out.size() - out_left;
        if (r == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            return std::nullopt;  // EILSEQ / EINVAL: not this charset
        }
    }
    out.resize(done);
    return strip_bom(out);
}

DecodedPage decode_page(std::string_view bytes, std::string_view content_type) {
    const std::pair<std::string, const char*> sources[] = {
        {charset_from_content_type(content_type), "header"},
        {charset_from_meta(bytes), "meta"},
        {detect_charset(bytes), "detected"},
    };
    for (const auto& [charset, source] : sources) {
        if (charset.empty()) continue;
        // A UTF-8 page labelled Latin-1 (a common server default) would come out garbled:
        // a page that is valid UTF-8 with non-ASCII text and starts like a document is
        // read as UTF-8.
        if (iconv_name(charset) == "WINDOWS-1252" && looks_like_utf8_document(bytes))
            return {strip_bom(bytes), "utf-8", "repaired"};
        if (auto t = convert_to_utf8(bytes, charset)) return {std::move(*t), charset, source};
    }
    if (auto t = convert_to_utf8(bytes, "utf-8")) return {std::move(*t), "utf-8", "fallback"};
    // Mostly UTF-8 with a few broken bytes: keep what reads, mark the rest.
    std::string repaired;
    std::size_t i = 0;
    const std::string s = strip_bom(bytes);
    while (i < s.size()) {
        std::size_t len = 1;
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0xF0)
            len = 4;
        else if (c >= 0xE0)
            len = 3;
        else if (c >= 0xC0)
            len = 2;
        // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 lie beyond U+10FFFF.
        // Length 0 sends them to the replacement branch.
        if (c >= 0x80 && (c < 0xC2 || c > 0xF4)) len = 0;  // stray continuation or bad lead
        if (len > 0 && i + len <= s.size() &&
            text::is_valid_utf8(std::string_view(s).substr(i, len))) {
            repaired.append(s, i, len);
            i += len;
        } else {
            repaired += "\xEF\xBF\xBD";
            // Moves on by one byte only, so the next good character is not lost: E4 BD 41 gives
            // two replacement characters and then "A".
            ++i;
        }
    }
    return {std::move(repaired), "utf-8", "fallback"};
}

}  // namespace tv::web2local

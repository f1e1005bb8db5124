/*
 * Finds a page by plain text search, without parsing: the doctype opening is tried first, the bare
 * html tag second. An opening without a closing tag after it counts as not found, so the next
 * opening gets its turn before the whole answer is given back.
 */
#include "ai_services/html_extract.hpp"

#include <algorithm>
#include <cctype>

namespace tv::ai_services {
namespace {

// The markers are ASCII, so comparing ASCII letters without case is the whole rule.
std::size_t find_nocase(std::string_view text, std::string_view marker, std::size_t from) {
    const auto equal = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    };
    if (from > text.size()) return std::string_view::npos;
    auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(),
                          marker.begin(), marker.end(), equal);
    return it == text.end() ? std::string_view::npos : static_cast<std::size_t>(it - text.begin());
}

std::string_view between(std::string_view text, std::string_view open) {
    constexpr std::string_view kClose = "</html>";
    const std::size_t begin = find_nocase(text, open, 0);
    if (begin == std::string_view::npos) return {};
    const std::size_t end = find_nocase(text, kClose, begin + open.size());
    if (end == std::string_view::npos) return {};
    // The length takes in the closing tag: a page opening at 3 with its closing tag at 10 gives 10
    // + 7 - 3 = 14 characters.
    return text.substr(begin, end + kClose.size() - begin);
}

}  // namespace

std::string extract_html_from_response(std::string_view answer) {
    for (std::string_view open :
         {std::string_view("<!DOCTYPE html>"), std::string_view("<html>")}) {
        if (auto page = between(answer, open); !page.empty()) return std::string(page);
    }
    return std::string(answer);
}

}  // namespace tv::ai_services

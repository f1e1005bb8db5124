/*
 * Keeps headers in a plain list searched from the front, so the first of several equal names is
 * the one found.
 */
#include "http/headers.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace tv::http {

void Headers::add(std::string name, std::string value) {
    items_.push_back({std::move(name), std::move(value)});
}

void Headers::set(std::string name, std::string value) {
    // Must come before name is moved from. The new header goes to the end of the list, not to the
    // old one's place.
    remove(name);
    add(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
    std::erase_if(items_, [&](const Header& h) { return text::iequals_ascii(h.name, name); });
}

// The view points into the stored value and may dangle once the list changes; get_or() returns a
// copy instead.
std::optional<std::string_view> Headers::get(std::string_view name) const {
    for (const auto& h : items_)
        if (text::iequals_ascii(h.name, name)) return std::string_view(h.value);
    return std::nullopt;
}

std::string Headers::get_or(std::string_view name, std::string_view fallback) const {
    auto v = get(name);
    return std::string(v ? *v : fallback);
}

}  // namespace tv::http

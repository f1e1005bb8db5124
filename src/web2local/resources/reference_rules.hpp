#pragma once
// Which references the localizer downloads and how it turns them into addresses.
#include <string>
#include <string_view>

namespace tv::web2local {

// Texts page-saving tools leave where they removed an address; such a reference is never
// requested.
bool has_unsafe_placeholder(std::string_view ref);

// data:, blob:, # (and javascript: when asked) are never downloaded.
bool is_inline_form(std::string_view ref, bool javascript_too = true);

// The address made ready for download: empty for placeholders; a query after a .html/.htm
// path is dropped.
std::string clean_url(std::string_view url);

// The absolute address of a reference found in a document or sheet whose address is base:
// empty for inline forms, placeholders and copies already made ("data/…").
std::string resolve_resource_ref(std::string_view ref, std::string_view base);

// Surrounding white space, then double quotes, then single quotes removed.
std::string strip_ref(std::string_view ref);

// Size in KB with one decimal, as the conversion log writes sizes.
std::string kb_text(std::size_t bytes);

}  // namespace tv::web2local

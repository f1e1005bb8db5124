/*
 * Splits a raw target into path and query, and answers lookups of query, JSON, form and cookie
 * data. Query, JSON and form are parsed at the first lookup and remembered in mutable members
 * without a lock. Headers, body and query_string must therefore be complete before that lookup, as
 * later changes to them do not reach a result already kept.
 */
#include "http/request.hpp"

#include "common/text.hpp"

namespace tv::http {

Request Request::make(std::string method, std::string target) {
    Request r;
    r.method = std::move(method);
    r.target = std::move(target);
    // The split comes before decoding, so an encoded question mark stays in the path: "/a%3Fb?x=1"
    // gives path "/a?b" and query_string "x=1". Without a '?', q is npos and substr takes the
    // whole target.
    auto q = r.target.find('?');
    std::string_view raw_path = std::string_view(r.target).substr(0, q);
    if (q != std::string::npos) r.query_string = r.target.substr(q + 1);
    // A fragment never reaches a server, but strip one defensively.
    auto hash = raw_path.find('#');
    if (hash != std::string_view::npos) raw_path = raw_path.substr(0, hash);
    r.path = percent_decode(raw_path);
    if (r.path.empty() || r.path.front() != '/') r.path.insert(r.path.begin(), '/');
    return r;
}

const Params& Request::query_params() const {
    if (!query_) query_ = parse_query(query_string);
    return *query_;
}

std::optional<std::string> Request::query(std::string_view name) const {
    for (const auto& [k, v] : query_params())
        if (k == name) return v;
    return std::nullopt;
}

std::string Request::query_or(std::string_view name, std::string_view fallback) const {
    auto v = query(name);
    // This tests presence, not content: a parameter found with an empty value yields "", not the
    // fallback.
    return v ? *v : std::string(fallback);
}

const Json* Request::json_any() const {
    if (!json_parsed_) {
        // An empty json_ can also mean a failed parse, so this separate flag is what stops a bad
        // body from being parsed at each call.
        json_parsed_ = true;
        json_ = json::try_parse(body);
    }
    return json_ ? &*json_ : nullptr;
}

const Json* Request::json() const {
    auto ct = text::lower_ascii(content_type());
    auto semi = ct.find(';');
    // The view points into ct, the lowered copy. "Application/JSON ; charset=utf-8" is cut to
    // "application/json " and then loses its trailing space.
    std::string_view type = std::string_view(ct).substr(0, semi);
    while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
    if (type != "application/json" && !text::ends_with(type, "+json")) return nullptr;
    return json_any();
}

void Request::parse_form() const {
    if (form_parsed_) return;
    form_parsed_ = true;
    auto ct = content_type();
    if (auto boundary = multipart_boundary(ct)) {
        auto res = parse_multipart(body_view(), *boundary);
        // A malformed multipart body leaves both lists empty, so handlers see no partial form;
        // form_ok is how they tell it from a form without fields.
        form_ok_ = res.ok;
        if (res.ok) {
            fields_ = std::move(res.fields);
            files_ = std::move(res.files);
        }
        return;
    }
    auto semi = ct.find(';');
    if (text::iequals_ascii(text::trim(ct.substr(0, semi)), "application/x-www-form-urlencoded")) {
        for (auto& [k, v] : parse_query(body)) fields_.push_back({k, v});
    }
}

const std::vector<FormField>& Request::form_fields() const {
    parse_form();
    return fields_;
}

std::optional<std::string> Request::form(std::string_view name) const {
    for (const auto& f : form_fields())
        if (f.name == name) return f.value;
    return std::nullopt;
}

const std::vector<FilePart>& Request::files() const {
    parse_form();
    return files_;
}

std::vector<const FilePart*> Request::files(std::string_view field) const {
    std::vector<const FilePart*> out;
    // The pointers refer to elements of files_, which is filled once, so they last as long as this
    // request does.
    for (const auto& f : files())
        if (f.field == field) out.push_back(&f);
    return out;
}

bool Request::form_ok() const {
    parse_form();
    return form_ok_;
}

std::optional<std::string> Request::cookie(std::string_view name) const {
    for (const auto& h : headers.all()) {
        if (!text::iequals_ascii(h.name, "Cookie")) continue;
        std::string_view v = h.value;
        std::size_t pos = 0;
        while (pos < v.size()) {
            auto semi = v.find(';', pos);
            // The last pair has no semicolon; taking the end instead moves pos past the end below
            // and stops the loop.
            if (semi == std::string_view::npos) semi = v.size();
            auto item = v.substr(pos, semi - pos);
            while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
            auto eq = item.find('=');
            if (eq != std::string_view::npos && item.substr(0, eq) == name) {
                auto val = item.substr(eq + 1);
                // In `a=1; b="2"` the second item loses its leading space and then its quotes,
                // giving 2. The size test keeps a lone quote from counting as both ends.
                if (val.size() >= 2 && val.front() == '"' && val.back() == '"')
                    val = val.substr(1, val.size() - 2);
                return std::string(val);
            }
            pos = semi + 1;
        }
    }
    return std::nullopt;
}

}  // namespace tv::http

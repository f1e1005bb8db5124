/*
 * Turns selector text into groups of compound chains and tests parsed HTML elements against them.
 * Selector::parse builds the groups, and Selector::matches tries them one by one through
 * chain_matches, which checks the element itself and then climbs its ancestors. The select
 * functions feed elements to matches, from descendants when given a scope and from the document's
 * own walk otherwise. trimmed_text uses no selector and gathers text with the same kind of stack
 * walk as descendants.
 */
#include "common/html_select.hpp"

#include <stdexcept>

#include "common/text.hpp"

namespace tv::html {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool is_name_char(char c) {
    // Bytes from 0x80 up pass, so non-ASCII names in UTF-8 are read whole. The cast is needed
    // because isalnum has undefined behaviour for a negative char.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Reads a name at text[i...]; empty when there is none.
std::string read_name(std::string_view text, std::size_t& i) {
    const std::size_t start = i;
    while (i < text.size() && is_name_char(text[i])) ++i;
    return std::string(text.substr(start, i - start));
}

}  // namespace

bool has_class(Node element, std::string_view name) {
    const auto cls = element.attr("class");
    if (!cls || name.empty()) return false;
    std::size_t i = 0;
    while (i < cls->size()) {
        while (i < cls->size() && is_space((*cls)[i])) ++i;
        // Whole words are compared: with class "option-a big", the name "option" equals neither
        // "option-a" nor "big" and the result is false.
        std::size_t end = i;
        while (end < cls->size() && !is_space((*cls)[end])) ++end;
        if (end > i && cls->substr(i, end - i) == name) return true;
        i = end;
    }
    return false;
}

bool Selector::Compound::matches(Node element) const {
    if (!element.is_element()) return false;
    if (!tag.empty() && tag != "*" && element.tag() != tag) return false;
    for (const auto& c : classes)
        if (!has_class(element, c)) return false;
    // An attribute given without a value only has to be present; with a value, the text must be
    // equal, case included.
    for (const auto& [name, value] : attrs) {
        const auto v = element.attr(name);
        if (!v || (value && *v != *value)) return false;
    }
    return true;
}

bool Selector::chain_matches(const Chain& chain, Node element) {
    if (chain.empty() || !chain.back().matches(element)) return false;
    // Descendant combinators only: matching each part at the nearest ancestor that fits
    // is enough.
    std::size_t part = chain.size() - 1;
    Node up = element.parent();
    // For "ul li a" tested on an a element, part starts at 2; the nearest li above lowers it to 1
    // and a ul above that to 0, which ends the climb with a match. Running out of parents first
    // leaves part above 0.
    while (part > 0 && up.valid()) {
        if (up.is_element() && chain[part - 1].matches(up)) --part;
        up = up.parent();
    }
    return part == 0;
}

// Scans left to right with i as the only cursor. Each outer round skips white space, then either
// closes the chain at a comma or the end, or reads one compound up to the next white space or
// comma and appends it to the chain.
std::optional<Selector> Selector::parse(std::string_view text, std::string* error) {
    Selector s;
    Chain chain;
    const auto fail = [&](const std::string& why) -> std::optional<Selector> {
        if (error) *error = why + ": " + std::string(text);
        return std::nullopt;
    };
    std::size_t i = 0;
    while (true) {
        while (i < text.size() && is_space(text[i])) ++i;
        if (i >= text.size() || text[i] == ',') {
            // Nothing stood before this comma or the end, so "", "a,,b" and "a," are all refused.
            if (chain.empty()) return fail("空的选择器");
            s.groups_.push_back(std::move(chain));
            chain.clear();
            if (i >= text.size()) break;
            ++i;
            continue;
        }
        Compound c;
        if (text[i] == '*') {
            c.tag = "*";
            ++i;
        } else if (is_name_char(text[i])) {
            // Type and attribute names are lower-cased, while class names and attribute values
            // keep their case; the comparisons in matches are exact.
            c.tag = lower(read_name(text, i));
        }
        while (i < text.size() && !is_space(text[i]) && text[i] != ',') {
            if (text[i] == '.') {
                ++i;
                std::string name = read_name(text, i);
                if (name.empty()) return fail("类名为空");
                c.classes.push_back(std::move(name));
            } else if (text[i] == '[') {
                ++i;
                std::string name = lower(read_name(text, i));
                if (name.empty()) return fail("属性名为空");
                std::optional<std::string> value;
                if (i < text.size() && text[i] == '=') {
                    ++i;
                    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
                        const char quote = text[i++];
                        // The value runs to the next quote of the same kind, with no escapes, so
                        // it may hold spaces, commas or ']'.
                        const std::size_t end = text.find(quote, i);
                        if (end == std::string_view::npos) return fail("引号未闭合");
                        value = std::string(text.substr(i, end - i));
                        i = end + 1;
                    } else {
                        // An unquoted value stops at the first character that is not a name
                        // character, so "[href=/x]" fails the ']' test below and has to be written
                        // with quotes.
                        value = read_name(text, i);
                    }
                }
                if (i >= text.size() || text[i] != ']') return fail("属性选择器未闭合");
                ++i;
                c.attrs.emplace_back(std::move(name), std::move(value));
            } else {
                return fail("不支持的选择器语法");
            }
        }
        if (c.tag.empty() && c.classes.empty() && c.attrs.empty())
            return fail("不支持的选择器语法");
        chain.push_back(std::move(c));
    }
    return s;
}

Selector::Selector(std::string_view text) {
    std::string error;
    auto parsed = parse(text, &error);
    if (!parsed) throw std::invalid_argument(error);
    *this = std::move(*parsed);
}

bool Selector::matches(Node element) const {
    for (const auto& chain : groups_)
        if (chain_matches(chain, element)) return true;
    return false;
}

std::vector<Node> descendants(Node scope) {
    std::vector<Node> out;
    if (!scope.valid()) return out;
    std::vector<Node> stack;
    auto kids = scope.children();
    // Children are pushed in reverse so that the first child is popped first, which gives document
    // order. The explicit stack keeps deep trees from using up the call stack.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    while (!stack.empty()) {
        Node n = stack.back();
        stack.pop_back();
        if (!n.is_element()) continue;
        out.push_back(n);
        auto below = n.children();
        for (auto it = below.rbegin(); it != below.rend(); ++it) stack.push_back(*it);
    }
    return out;
}

std::vector<Node> select(Node scope, const Selector& selector) {
    std::vector<Node> out;
    for (Node n : descendants(scope))
        if (selector.matches(n)) out.push_back(n);
    return out;
}

Node select_first(Node scope, const Selector& selector) {
    for (Node n : descendants(scope))
        if (selector.matches(n)) return n;
    return Node();
}

std::vector<Node> select(const Document& doc, const Selector& selector) {
    std::vector<Node> out;
    doc.for_each_element([&](Node n) {
        if (selector.matches(n)) out.push_back(n);
        return true;
    });
    return out;
}

std::string trimmed_text(Node node) {
    static const std::set<std::string> kNotText = {"script", "style"};
    return trimmed_text(node, kNotText);
}

std::string trimmed_text(Node node, const std::set<std::string>& skipped_tags) {
    std::string out;
    std::vector<Node> stack{node};
    while (!stack.empty()) {
        Node n = stack.back();
        stack.pop_back();
        if (n.is_text()) {
            // Each piece is trimmed on its own, so "a <b>b</b>" gives "ab" and not "a b".
            out += text::trim(n.text());
            continue;
        }
        if (!n.is_element() || skipped_tags.count(n.tag())) continue;
        auto kids = n.children();
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
    return out;
}

}  // namespace tv::html

#pragma once
// Finding elements of a parsed HTML document with a small part of CSS: a type ("div", "*"),
// classes (".question"), attributes ("[data-value]", "[type=radio]", "[type='radio']"),
// compounds of these ("label.option[data-value]"), the descendant combinator (white space)
// and groups (",").
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/html_dom.hpp"

namespace tv::html {

class Selector {
  public:
    // Throws std::invalid_argument for text outside the supported part of CSS; meant for
    // selectors written in the code.
    explicit Selector(std::string_view text);
    // nullopt (with the reason) for text outside the supported part.
    static std::optional<Selector> parse(std::string_view text, std::string* error = nullptr);

    // True when the element matches one of the groups (ancestors anywhere in the document
    // count for the descendant combinator, as in CSS).
    bool matches(Node element) const;

  private:
    struct Compound {
        std::string tag;  // "" or "*": any
        std::vector<std::string> classes;
        std::vector<std::pair<std::string, std::optional<std::string>>> attrs;
        bool matches(Node element) const;
    };
    using Chain = std::vector<Compound>;  // ancestor first
    Selector() = default;
    static bool chain_matches(const Chain& chain, Node element);

    std::vector<Chain> groups_;
};

// True when name is one of the white-space-separated words of the element's class.
bool has_class(Node element, std::string_view name);

// The elements below scope (scope itself not included), in document order.
std::vector<Node> descendants(Node scope);
// Those of them that match, in document order.
std::vector<Node> select(Node scope, const Selector& selector);
// The first of them that matches, or an invalid node.
Node select_first(Node scope, const Selector& selector);
// Every element of the document that matches, in document order.
std::vector<Node> select(const Document& doc, const Selector& selector);

// The text pieces below a node in document order, each trimmed of white space, empty ones
// dropped, joined with nothing between; comments and the content of script and style
// elements do not count.
std::string trimmed_text(Node node);
// The same with the content of the elements named in skipped_tags left out instead of
// script and style (the node itself included).
std::string trimmed_text(Node node, const std::set<std::string>& skipped_tags);

}  // namespace tv::html

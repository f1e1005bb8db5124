#pragma once
// A parsed HTML document (HTML5 rules, via gumbo) with read-only element access.
// Walks are iterative, and documents nested deeper than kMaxDepth are refused before
// parsing: the parser's own clean-up recurses once per level, so a hostile page of a few
// megabytes of "<div>" would otherwise exhaust a worker's stack.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tv::html {

inline constexpr std::size_t kMaxDepth = 4096;

// A handle to one node of a Document; valid while the Document lives.
class Node {
  public:
    Node() = default;
    explicit Node(const void* raw) : raw_(raw) {}

    bool valid() const { return raw_ != nullptr; }
    bool is_element() const;
    bool is_text() const;  // text, CDATA and white space nodes
    // Lower-case tag name; for tags HTML does not know, the name as written, lower-cased.
    std::string tag() const;
    std::optional<std::string_view> attr(std::string_view name) const;  // name is lower-case
    std::vector<std::pair<std::string_view, std::string_view>> attributes() const;
    std::vector<Node> children() const;
    Node parent() const;
    // The text of a text node, or of all text below an element, in document order.
    std::string text() const;
    // Byte offset of the element's start tag in the source; npos for elements the parser
    // inserted (html, head, body, tbody ...).
    std::size_t source_offset() const;
    // The start tag exactly as written ("<a href=x>"); empty for inserted elements.
    std::string_view source_tag() const;

    const void* raw() const { return raw_; }
    bool operator==(const Node& o) const { return raw_ == o.raw_; }

  private:
    const void* raw_ = nullptr;
};

class Document {
  public:
    // nullopt when the source nests deeper than kMaxDepth (`error` says so).
    static std::optional<Document> parse(std::string_view source, std::string* error = nullptr);

    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();

    Node root() const;  // the <html> element
    // Every element in document order (pre-order); stop early by returning false.
    void for_each_element(const std::function<bool(Node)>& visit) const;
    std::vector<Node> elements_by_tag(std::string_view lower_tag) const;

  private:
    struct Impl;
    explicit Document(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Depth of element nesting a source would reach, counted from its tags; elements whose
// end tag HTML lets one leave out (p, li, td ...) and void elements do not count.
std::size_t estimated_depth(std::string_view source);

}  // namespace tv::html

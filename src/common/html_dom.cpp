/*
 * Turns HTML text into a gumbo tree and hands out light Node handles for reading it.
 * Document::parse first estimates the nesting from the raw text, then copies the source into Impl
 * and parses that copy, so tree and text live and die together. Nodes hold a bare pointer into the
 * tree, and the views they return point into the tree or the copied source, so neither may outlive
 * the Document. Tree walks keep their own stack on the heap instead of recursing.
 */
#include "common/html_dom.hpp"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace tv::html {
namespace {

const GumboNode* as_node(const void* raw) {
    return static_cast<const GumboNode*>(raw);
}

bool is_tag_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == ':' || c == '_';
}

// Elements that never nest (void) or whose end tag may be left out, so that counting
// them would overstate the depth of ordinary old pages.
bool does_not_deepen(std::string_view name) {
    // The names must be lower case, because estimated_depth lowers each tag name before asking.
    static constexpr std::array<std::string_view, 35> kNames = {
        "area",   "base",     "br",       "col",     "embed",  "hr",    "img",
        "input",  "link",     "meta",     "param",   "source", "track", "wbr",
        "keygen", "basefont", "frame",    "isindex", "p",      "li",    "dt",
        "dd",     "td",       "th",       "tr",      "thead",  "tbody", "tfoot",
        "option", "optgroup", "colgroup", "caption", "rb",     "rt",    "rp"};
    return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

}  // namespace

// One pass over the text with a running counter; end tags are not matched to start tags by name.
// For "<div><p><b></b></div>" the count goes 1 at div, skips p, reaches 2 at b and falls back to
// 0, so the result is 2.
std::size_t estimated_depth(std::string_view s) {
    std::size_t depth = 0, deepest = 0;
    std::string name;
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] != '<') continue;
        if (s.compare(i, 4, "<!--") == 0) {
            auto end = s.find("-->", i + 4);
            if (end == std::string_view::npos) break;
            // Stops on the comment's ">", and the loop's own increment then steps past it.
            i = end + 2;
            continue;
        }
        bool closing = s[i + 1] == '/';
        std::size_t j = i + (closing ? 2 : 1);
        // A "<" without a letter after it, as in "a < b" or "<!doctype", opens no tag.
        if (j >= s.size() || std::isalpha(static_cast<unsigned char>(s[j])) == 0) continue;
        name.clear();
        while (j < s.size() && is_tag_char(s[j])) {
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(s[j])));
            ++j;
        }
        auto gt = s.find('>', j);
        if (gt == std::string_view::npos) break;
        bool self_closing = gt > 0 && s[gt - 1] == '/';
        i = gt;
        if (does_not_deepen(name) || self_closing) continue;
        if (closing) {
            // A stray end tag must not take the unsigned counter below zero, where it would wrap
            // to a huge depth.
            if (depth > 0) --depth;
        } else {
            deepest = std::max(deepest, ++depth);
            // Raw text elements hold no tags; skip to their end tag.
            if (name == "script" || name == "style" || name == "textarea" || name == "title" ||
                name == "xmp") {
                // Left without its ">" so that "</SCRIPT >" matches too; the comparison lowers the
                // source side.
                std::string end = "</" + name;
                std::size_t k = gt + 1;
                for (; k + end.size() <= s.size(); ++k) {
                    if (s[k] == '<' &&
                        std::equal(end.begin(), end.end(), s.begin() + k, [](char a, char b) {
                            return a == std::tolower(static_cast<unsigned char>(b));
                        }))
                        break;
                }
                // With no end tag the rest is raw text, so nothing more can deepen the count.
                if (k + end.size() > s.size()) break;
                // The loop's increment lands on the end tag's "<", so that tag is read normally
                // and undoes the level just added. In "<style>a</style>" k is 8, i becomes 7 and
                // the scan resumes at 8.
                i = k - 1;
            }
        }
    }
    return deepest;
}

// Template nodes count as elements because gumbo stores both in v.element, which the accessors
// below read after this check.
bool Node::is_element() const {
    return raw_ && (as_node(raw_)->type == GUMBO_NODE_ELEMENT ||
                    as_node(raw_)->type == GUMBO_NODE_TEMPLATE);
}

bool Node::is_text() const {
    if (!raw_) return false;
    auto t = as_node(raw_)->type;
    return t == GUMBO_NODE_TEXT || t == GUMBO_NODE_CDATA || t == GUMBO_NODE_WHITESPACE;
}

std::string Node::tag() const {
    if (!is_element()) return {};
    const GumboElement& e = as_node(raw_)->v.element;
    if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
    GumboStringPiece piece = e.original_tag;
    // Narrows the piece from the whole tag, such as "<My-Tag x=1>", to "My-Tag". It works on a
    // copy, so the node's original_tag stays intact for source_tag.
    gumbo_tag_from_original_text(&piece);
    std::string name(piece.data ? piece.data : "", piece.length);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// An attribute written without a value gives an empty view; nullopt means it is absent. The view
// points into the tree's own string.
std::optional<std::string_view> Node::attr(std::string_view name) const {
    if (!is_element()) return std::nullopt;
    const GumboVector& attrs = as_node(raw_)->v.element.attributes;
    for (unsigned i = 0; i < attrs.length; ++i) {
        auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
        if (name == a->name) return std::string_view(a->value);
    }
    return std::nullopt;
}

std::vector<std::pair<std::string_view, std::string_view>> Node::attributes() const {
    std::vector<std::pair<std::string_view, std::string_view>> out;
    if (!is_element()) return out;
    const GumboVector& attrs = as_node(raw_)->v.element.attributes;
    for (unsigned i = 0; i < attrs.length; ++i) {
        auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
        out.emplace_back(a->name, a->value);
    }
    return out;
}

// Document, element and template nodes have children; other kinds give an empty list.
std::vector<Node> Node::children() const {
    std::vector<Node> out;
    if (!raw_) return out;
    const GumboNode* n = as_node(raw_);
    const GumboVector* kids = nullptr;
    if (n->type == GUMBO_NODE_DOCUMENT)
        kids = &n->v.document.children;
    else if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE)
        kids = &n->v.element.children;
    if (!kids) return out;
    out.reserve(kids->length);
    for (unsigned i = 0; i < kids->length; ++i) out.emplace_back(kids->data[i]);
    return out;
}

// The parent of the <html> element is the document node: a valid Node, yet neither element nor
// text. Going up once more gives an invalid Node, which ends a climb.
Node Node::parent() const {
    return raw_ ? Node(as_node(raw_)->parent) : Node();
}

// Pieces are joined without separators, so "<p>a<b>b</b></p>" gives "ab". Comments add nothing,
// and neither does a call on the document node.
std::string Node::text() const {
    std::string out;
    if (!raw_) return out;
    std::vector<const GumboNode*> stack{as_node(raw_)};
    while (!stack.empty()) {
        const GumboNode* n = stack.back();
        stack.pop_back();
        switch (n->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_CDATA:
            case GUMBO_NODE_WHITESPACE:
                out += n->v.text.text;
                break;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE: {
                const GumboVector& kids = n->v.element.children;
                // Pushed last to first so that the first child is popped next, which keeps
                // document order. Testing before the decrement lets the unsigned index end
                // cleanly, also for zero children.
                for (unsigned i = kids.length; i-- > 0;)
                    stack.push_back(static_cast<const GumboNode*>(kids.data[i]));
                break;
            }
            default:
                break;
        }
    }
    return out;
}

std::size_t Node::source_offset() const {
    if (!is_element()) return std::string_view::npos;
    const GumboElement& e = as_node(raw_)->v.element;
    // An empty original tag marks an element the parser inserted, whose start position belongs to
    // no tag of its own.
    if (e.original_tag.length == 0) return std::string_view::npos;
    return e.start_pos.offset;
}

std::string_view Node::source_tag() const {
    if (!is_element()) return {};
    const GumboElement& e = as_node(raw_)->v.element;
    return {e.original_tag.data ? e.original_tag.data : "", e.original_tag.length};
}

// Kept on the heap so that moving a Document leaves the string's buffer where it is; a short
// string held inline would move and leave gumbo's pointers dangling.
struct Document::Impl {
    std::string source;  // gumbo points into it
    GumboOutput* output = nullptr;
    ~Impl() {
        // The tree must be released with the same options it was parsed with, as they carry the
        // allocator.
        if (output) gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
};

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it. A
// moved-from Document holds no Impl, so it may be assigned to or destroyed but not read.
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

std::optional<Document> Document::parse(std::string_view source, std::string* error) {
    // An estimate of exactly 4096 still passes; 4097 is refused.
    if (estimated_depth(source) > kMaxDepth) {
        if (error) *error = "HTML nests deeper than " + std::to_string(kMaxDepth) + " levels";
        return std::nullopt;
    }
    auto impl = std::make_unique<Impl>();
    impl->source.assign(source);
    // Parses the copy, not the argument, whose buffer may be gone while the tree is still in use.
    impl->output =
        gumbo_parse_with_options(&kGumboDefaultOptions, impl->source.data(), impl->source.size());
    if (!impl->output) {
        if (error) *error = "HTML could not be parsed";
        return std::nullopt;
    }
    return Document(std::move(impl));
}

Node Document::root() const {
    return Node(impl_->output->root);
}

// Returning false from visit ends the whole walk, not just the current subtree. Text and comment
// nodes are pushed with their siblings and dropped when popped.
void Document::for_each_element(const std::function<bool(Node)>& visit) const {
    std::vector<const GumboNode*> stack{impl_->output->root};
    while (!stack.empty()) {
        const GumboNode* n = stack.back();
        stack.pop_back();
        if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) continue;
        if (!visit(Node(n))) return;
        const GumboVector& kids = n->v.element.children;
        for (unsigned i = kids.length; i-- > 0;)
            stack.push_back(static_cast<const GumboNode*>(kids.data[i]));
    }
}

// The match is exact against the lower-case tag(), so an argument such as "DIV" finds nothing.
std::vector<Node> Document::elements_by_tag(std::string_view lower_tag) const {
    std::vector<Node> out;
    for_each_element([&](Node n) {
        if (n.tag() == lower_tag) out.push_back(n);
        return true;
    });
    return out;
}

}  // namespace tv::html

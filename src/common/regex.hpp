#pragma once
// PCRE2 wrapper: UTF + UCP, JIT where available, match limits. Patterns are compiled once.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

class Regex {
  public:
    enum Flags : unsigned { kNone = 0, kCaseless = 1, kMultiline = 2, kDotAll = 4 };

    // Throws std::invalid_argument with PCRE2's message on a bad pattern.
    explicit Regex(std::string_view pattern, unsigned flags = kNone);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    struct Match {
        // groups[0] is the whole match; an unset group is nullopt.
        std::vector<std::optional<std::string_view>> groups;
        std::size_t begin = 0;  // byte offsets of the whole match in the subject
        std::size_t end = 0;
        std::string_view group(std::size_t i) const {
            return i < groups.size() && groups[i] ? *groups[i] : std::string_view{};
        }
    };

    // A pattern that matches `literal` exactly: every ASCII character other than a letter,
    // digit or "_" is escaped, so names holding ".", "(", "$" or "\" match only themselves.
    static std::string quote(std::string_view literal);

    // The whole subject must match (no trailing newline allowance).
    bool full_match(std::string_view subject) const;
    std::optional<Match> search(std::string_view subject, std::size_t start = 0) const;
    std::vector<Match> find_all(std::string_view subject) const;
    // Replaces every match with what the callback returns; the text is used literally.
    std::string replace(std::string_view subject,
                        const std::function<std::string(const Match&)>& fn) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tv

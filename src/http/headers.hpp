#pragma once
// HTTP header list with case-insensitive lookup; keeps order and repeated names.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::http {

struct Header {
    std::string name;
    std::string value;
};

class Headers {
  public:
    void add(std::string name, std::string value);
    // Replaces every header of that name by one.
    void set(std::string name, std::string value);
    void remove(std::string_view name);
    std::optional<std::string_view> get(std::string_view name) const;
    std::string get_or(std::string_view name, std::string_view fallback = "") const;
    bool has(std::string_view name) const { return get(name).has_value(); }
    const std::vector<Header>& all() const { return items_; }
    std::vector<Header>& all() { return items_; }

  private:
    std::vector<Header> items_;
};

}  // namespace tv::http

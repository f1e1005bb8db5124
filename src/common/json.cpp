/*
 * Wraps nlohmann's parser and serializer with limits and one way of reporting errors. Text goes
 * through parse, which checks nesting before the parser builds anything; try_parse and read_file
 * turn its exceptions into an empty optional. Output goes through dump, or through dump_within
 * when its size must be bounded.
 */
#include "common/json.hpp"

#include "common/json_limits.hpp"

#include "common/fs.hpp"

namespace tv::json {

bool nested_deeper_than(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so that \" does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth > 0 test above keeps a stray closing bracket from wrapping the unsigned
            // counter round to a huge value. Bracket kinds are not paired; that is left to the
            // parser.
            --depth;
        }
    }
    return false;
}

Json parse(std::string_view text) {
    if (nested_deeper_than(text))
        throw nlohmann::json::parse_error::create(
            101, 0, "nesting deeper than " + std::to_string(kMaxDepth) + " levels", nullptr);
    // The parser stores a repeated key through operator[], which keeps the first position
    // and takes the last value.
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::out_of_range& e) {
        // A number too large for a double ("1e400") is reported as bad input like any other.
        throw nlohmann::json::parse_error::create(101, 0, e.what(), nullptr);
    }
}

std::optional<Json> try_parse(std::string_view text, std::string* error) {
    try {
        return parse(text);
    } catch (const nlohmann::json::exception& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

std::string dump(const Json& value, int indent) {
    // The replace handler matters: with the library's default handler, invalid UTF-8 would make
    // dump throw.
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// Thrown by LimitedOutput to break out of the serializer and caught in dump_within.
struct TooLarge {};

// Collects the output and gives up once it passes the limit.
class LimitedOutput : public nlohmann::detail::output_adapter_protocol<char> {
  public:
    LimitedOutput(std::string& out, std::size_t max) : out_(out), max_(max) {}
    void write_character(char c) override { write_characters(&c, 1); }
    void write_characters(const char* s, std::size_t n) override {
        // The room left is worked out without unsigned wrap-around. With max_ 10 and 8 bytes
        // written, 2 more fit exactly and 3 throw before anything is appended.
        if (n > max_ - std::min(max_, out_.size())) throw TooLarge{};
        out_.append(s, n);
    }

  private:
    std::string& out_;
    std::size_t max_;
};

}  // namespace

std::optional<std::string> dump_within(const Json& value, std::size_t max_bytes, int indent) {
    std::string out;
    // This serializer lives in the library's detail namespace, which is not public API, so check
    // this call and LimitedOutput when upgrading the library.
    nlohmann::detail::serializer<Json> writer(std::make_shared<LimitedOutput>(out, max_bytes), ' ',
                                              nlohmann::json::error_handler_t::replace);
    try {
        // A negative indent selects the compact form and is raised to 0, since the cast would turn
        // it into a huge width.
        writer.dump(value, indent >= 0, false, static_cast<unsigned>(std::max(indent, 0)));
    } catch (const TooLarge&) {
        return std::nullopt;
    }
    return out;
}

bool truthy(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return false;
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return value.get<Json::number_integer_t>() != 0;
        case Json::value_t::number_unsigned:
            return value.get<Json::number_unsigned_t>() != 0;
        case Json::value_t::number_float:
            return value.get<Json::number_float_t>() != 0.0;  // -0.0 too
        case Json::value_t::string:
            // Only the length counts, so the strings "0" and "false" are true.
            return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
        case Json::value_t::binary:
            return !value.empty();
    }
    return false;
}

bool truthy(const Json* value) {
    return value != nullptr && truthy(*value);
}

bool truthy_at(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return false;
    const auto it = obj.find(std::string(key));
    return it != obj.end() && truthy(*it);
}

std::string string_or(const Json& obj, std::string_view key, std::string_view fallback) {
    if (obj.is_object()) {
        const auto it = obj.find(std::string(key));
        if (it != obj.end() && it->is_string()) return it->get<std::string>();
    }
    return std::string(fallback);
}

std::optional<Json> read_file(const std::filesystem::path& path, std::string* error) {
    const auto text = fs::read_file(path, error);
    if (!text) return std::nullopt;
    auto value = try_parse(*text, error);
    // Tests the optional, not the JSON inside: a file holding null is a success. Only parse errors
    // get the path put in front here; a read error was passed on as it came.
    if (!value && error) *error = path.string() + ": " + *error;
    return value;
}

bool write_file_atomic(const std::filesystem::path& path, const Json& value, std::string* error) {
    return fs::write_file_atomic(path, dump(value, 2), error);
}

}  // namespace tv::json

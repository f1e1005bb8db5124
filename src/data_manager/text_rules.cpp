/*
 * Cleans upload names character by character and checks phone numbers and e-mail addresses against
 * patterns that must match the whole text.
 */
#include "data_manager/text_rules.hpp"

#include "common/regex.hpp"
#include "common/text.hpp"

namespace tv::data {
namespace {

constexpr std::size_t kMaxStemChars = 100;

bool keeps_in_stem(char32_t cp) {
    return text::is_letter_or_digit(cp) || cp == U'_' || cp == U'.' || cp == U'-' ||
           (cp >= 0x4E00 && cp <= 0x9FFF);
}

}  // namespace

std::string secure_filename(std::string_view filename) {
    const text::StemExt parts = text::split_ext(filename);
    std::u32string stem = text::to_u32(parts.stem);
    for (char32_t& cp : stem) {
        if (!keeps_in_stem(cp)) cp = U'_';
    }
    // The limit counts code points, not bytes, so a Chinese character counts once. The extension
    // comes on top: "my file.pdf" becomes "my_file.pdf".
    if (stem.size() > kMaxStemChars) stem.resize(kMaxStemChars);
    return text::to_utf8(stem) + parts.ext;
}

bool is_valid_phone(std::string_view text) {
    static const Regex pattern(R"(1[3-9]\d{9})");
    return pattern.full_match(text);
}

bool is_valid_email(std::string_view text) {
    static const Regex pattern(R"([a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,})");
    return pattern.full_match(text);
}

}  // namespace tv::data

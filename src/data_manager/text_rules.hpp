#pragma once
// Rules that turn user input into names on disk and check contact data.
#include <string>
#include <string_view>

namespace tv::data {

// Stem characters other than letters, digits, '_', U+4E00..U+9FFF, '.' and '-' become '_';
// the stem is cut to 100 characters and the extension is appended unchanged. The result
// holds no path separator, but "." and ".." come back as they are: callers confine paths.
std::string secure_filename(std::string_view filename);

// Mainland mobile number: eleven digits, "1" then 3..9.
bool is_valid_phone(std::string_view text);

bool is_valid_email(std::string_view text);

}  // namespace tv::data

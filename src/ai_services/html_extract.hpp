#pragma once
// Cutting the page out of a model's answer: models often wrap it in a code fence or add a
// sentence before or after it.
#include <string>
#include <string_view>

namespace tv::ai_services {

// The text from the first "<!DOCTYPE html>" to the first "</html>" after it (letters in any
// case), else from the first "<html>" likewise, else the answer unchanged.
std::string extract_html_from_response(std::string_view answer);

}  // namespace tv::ai_services

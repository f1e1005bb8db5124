#pragma once
#include <string>
#include <string_view>

namespace tv::http {

// Content type for a file name, from its extension (case-insensitive); text types carry
// "; charset=utf-8". Unknown extensions give "application/octet-stream".
std::string content_type_for(std::string_view filename);

}  // namespace tv::http

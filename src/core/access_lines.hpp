#pragma once
// The address lines the console window shows for the class: per local address its HTTP
// link, then its HTTPS link with the note on what HTTPS is for.
#include <string>
#include <string_view>
#include <vector>

namespace tv::core {

inline constexpr std::string_view kHttpsNote = "  (手势识别等AI场景使用)";

struct AccessLine {
    std::string text;  // what the window shows
    std::string url;   // what a click opens: the link without the note
};

std::vector<AccessLine> access_lines(const std::vector<std::string>& ips, int http_port,
                                     int https_port);

}  // namespace tv::core

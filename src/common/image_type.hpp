#pragma once
// The picture format a file's first bytes show, for files whose name does not tell the truth
// (an AI provider may deliver JPEG or WebP for a picture saved under ".png").
#include <string>
#include <string_view>

namespace tv::media {

// How many leading bytes image_type_of needs.
inline constexpr std::size_t kImageSignatureBytes = 12;

// "image/png", "image/jpeg", "image/gif", "image/webp", "image/bmp", "image/avif" or "" when
// the bytes start none of them.
std::string image_type_of(std::string_view head);

}  // namespace tv::media

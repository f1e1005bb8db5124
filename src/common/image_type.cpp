/*
 * Compares the leading bytes with known signatures and returns the first media type that fits.
 */
#include "common/image_type.hpp"

namespace tv::media {

std::string image_type_of(std::string_view h) {
    using namespace std::string_view_literals;
    if (h.starts_with("\x89PNG\r\n\x1a\n"sv)) return "image/png";
    if (h.starts_with("\xff\xd8\xff"sv)) return "image/jpeg";
    if (h.starts_with("GIF87a"sv) || h.starts_with("GIF89a"sv)) return "image/gif";
    // Bytes 4 to 7 lie between the two tags and are not checked. The size test must come first, as
    // substr(8, 4) throws on input shorter than 8 bytes.
    if (h.size() >= 12 && h.starts_with("RIFF"sv) && h.substr(8, 4) == "WEBP"sv)
        return "image/webp";
    if (h.starts_with("BM"sv) && h.size() >= 6) return "image/bmp";
    if (h.size() >= 12 && h.substr(4, 4) == "ftyp"sv &&
        (h.substr(8, 4) == "avif"sv || h.substr(8, 4) == "avis"sv))
        return "image/avif";
    return {};
}

}  // namespace tv::media

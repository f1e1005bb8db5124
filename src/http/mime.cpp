/*
 * Looks up a media type by file extension in a fixed in-memory table. The name is cut down to its
 * extension, lowercased and matched against the keys, so the answer rests on the name alone and
 * the file's contents are not read.
 */
#include "http/mime.hpp"

#include <unordered_map>

#include "common/text.hpp"

namespace tv::http {

std::string content_type_for(std::string_view filename) {
    // Built once, on the first call, and shared read-only by later ones; since C++11 that
    // initialisation is thread-safe. Keys must be lowercase, because the extension is lowercased
    // before the lookup: a key such as ".PNG" would never match. They include the dot, so
    // split_ext has to return it too.
    static const std::unordered_map<std::string, std::string> table = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".md", "text/markdown; charset=utf-8"},
        {".csv", "text/csv; charset=utf-8"},
        {".xml", "application/xml"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".bmp", "image/bmp"},
        {".ico", "image/vnd.microsoft.icon"},
        {".avif", "image/avif"},
        {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"},
        {".ogg", "audio/ogg"},
        {".m4a", "audio/mp4"},
        {".mp4", "video/mp4"},
        {".webm", "video/webm"},
        {".mov", "video/quicktime"},
        {".pdf", "application/pdf"},
        {".zip", "application/zip"},
        {".doc", "application/msword"},
        {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {".xls", "application/vnd.ms-excel"},
        {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {".ppt", "application/vnd.ms-powerpoint"},
        {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".wasm", "application/wasm"},
        {".glb", "model/gltf-binary"},
        {".gltf", "model/gltf+json"},
    };
    auto ext = text::lower_ascii(text::split_ext(filename).ext);
    auto it = table.find(ext);
    // Both branches become a std::string returned by value, so callers hold no reference into the
    // table.
    return it == table.end() ? "application/octet-stream" : it->second;
}

}  // namespace tv::http

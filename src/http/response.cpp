/*
 * Builds the responses handlers return: JSON, plain text, redirects and files, along with the
 * Content-Disposition value and the reason phrases. The file variants read nothing here; they only
 * fill a FileBody and leave the status at its default. Errors go through the JSON builder, so they
 * have the same content type as other JSON answers.
 */
#include "http/response.hpp"

#include "common/text.hpp"
#include "http/url.hpp"

namespace tv::http {

Response Response::json(const Json& value, int status) {
    Response r;
    r.status = status;
    r.body = json::dump(value, -1);
    r.headers.set("Content-Type", "application/json");
    return r;
}

Response Response::error(int status, std::string_view message) {
    Json j = Json::object();
    // Clients can tell a failure from the body alone, as success is false whatever the status.
    j["success"] = false;
    j["message"] = std::string(message);
    return json(j, status);
}

Response Response::text(std::string body, std::string content_type, int status) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    r.headers.set("Content-Type", std::move(content_type));
    return r;
}

Response Response::send_file(std::filesystem::path path, FileOptions options) {
    Response r;
    // The final nullptr means that no file has been opened yet and only the path is known;
    // send_open_file puts its open file in that place.
    r.file = FileBody{std::move(path), 0, 0, std::move(options), false, nullptr};
    return r;
}

Response Response::send_open_file(std::shared_ptr<OpenFile> file, std::filesystem::path name,
                                  FileOptions options) {
    Response r;
    // The response shares ownership of the file, so the descriptor stays open even if the path
    // cache drops its entry meanwhile.
    r.file = FileBody{std::move(name), 0, 0, std::move(options), false, std::move(file)};
    return r;
}

Response Response::redirect(std::string location, int status) {
    Response r;
    r.status = status;
    // The location is passed on unchanged, so the caller has to supply it already percent-encoded.
    r.headers.set("Location", std::move(location));
    return r;
}

std::string content_disposition(std::string_view disposition, std::string_view filename) {
    bool ascii = true;
    for (unsigned char c : filename)
        if (c >= 0x80 || c < 0x20) ascii = false;
    std::string out(disposition);
    if (ascii) {
        std::string quoted;
        for (char c : filename) {
            // Inside a quoted string these two need a backslash: a"b.txt becomes
            // filename="a\"b.txt".
            if (c == '"' || c == '\\') quoted.push_back('\\');
            quoted.push_back(c);
        }
        out += "; filename=\"" + quoted + "\"";
    } else {
        // An ASCII fall-back for old clients, then the exact UTF-8 name.
        std::string fallback;
        // Going by code point rather than by byte gives one '_' per character: "é.txt" falls back
        // to "_.txt", although é takes two bytes in UTF-8. Quotes and backslashes are replaced as
        // well, so this branch needs no escaping.
        for (char32_t c : text::to_u32(filename))
            fallback.push_back(c >= 0x80 || c < 0x20 || c == '"' || c == '\\' ? '_' : char(c));
        out += "; filename=\"" + fallback + "\"; filename*=UTF-8''" + percent_encode(filename);
    }
    return out;
}

// The returned views point to string literals, so they stay valid for the whole run.
std::string_view reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 413:
            return "Payload Too Large";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            // A status without a case, such as 418, still gets a non-empty phrase.
            return "Unknown";
    }
}

}  // namespace tv::http

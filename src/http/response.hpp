#pragma once
// The answer a handler returns, independent of the server library.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "http/headers.hpp"
#include "http/open_file.hpp"

namespace tv::http {

struct FileOptions {
    bool as_attachment = false;
    std::string download_name;   // defaults to the file's own name
    std::string content_type;    // defaults to the type of the extension
    std::optional<int> max_age;  // Cache-Control: max-age; no-cache when unset
};

struct Response {
    int status = 200;
    Headers headers;
    std::string body;

    // A file body: sent with sendfile. offset/length are filled in by the application
    // once conditional requests and ranges are applied.
    struct FileBody {
        std::filesystem::path path;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        FileOptions options;
        bool prepared = false;
        // Set when the file was opened already (see ServedRoot): the answer is built from
        // its fstat and sent from this descriptor, without another lookup of the path.
        std::shared_ptr<OpenFile> handle;
    };
    std::optional<FileBody> file;
    // A body shared with a cache of rendered answers, sent without a copy; used when set.
    std::shared_ptr<const std::string> shared_body;
    // HEAD answers: the length the body would have, sent without the body.
    std::optional<std::uint64_t> head_length;
    // Released with the answer once it has been handed to the connection (an open file keeps
    // being sent), e.g. the owner of a temporary file that is removed then.
    std::shared_ptr<void> keep_alive;

    static Response json(const Json& value, int status = 200);
    // {"success": false, "message": message}
    static Response error(int status, std::string_view message);
    static Response text(std::string body, std::string content_type = "text/plain; charset=utf-8",
                         int status = 200);
    static Response send_file(std::filesystem::path path, FileOptions options = {});
    // An opened file; name gives the content type and the default download name.
    static Response send_open_file(std::shared_ptr<OpenFile> file, std::filesystem::path name,
                                   FileOptions options = {});
    static Response redirect(std::string location, int status = 302);

    std::uint64_t body_size() const {
        return file ? file->length : shared_body ? shared_body->size() : body.size();
    }
};

// Content-Disposition for a download name, with RFC 6266 filename* for non-ASCII names.
std::string content_disposition(std::string_view disposition, std::string_view filename);
std::string_view reason_phrase(int status);

}  // namespace tv::http

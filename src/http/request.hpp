#pragma once
// The request as every handler sees it, independent of the server library.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "http/headers.hpp"
#include "http/multipart.hpp"
#include "http/session.hpp"
#include "http/spool_file.hpp"
#include "http/url.hpp"

namespace tv::http {

class Request {
  public:
    std::string method = "GET";  // upper case
    std::string target = "/";    // raw request target
    std::string path = "/";      // percent-decoded path (UTF-8)
    std::string query_string;
    Headers headers;
    std::string body;  // as received, unless the body was spooled (see body_view)
    std::string remote_addr;
    bool secure = false;                        // arrived on the HTTPS listener
    std::map<std::string, std::string> params;  // route variables

    // Builds method/target/path/query_string from a raw target such as "/a%20b?x=1".
    static Request make(std::string method, std::string target);

    Session& session() { return session_; }
    const Session& session() const { return session_; }

    // Query parameters (first value wins for query()).
    const Params& query_params() const;
    std::optional<std::string> query(std::string_view name) const;
    std::string query_or(std::string_view name, std::string_view fallback = "") const;

    // JSON body when the Content-Type is application/json (or +json) and it parses;
    // nullptr otherwise.
    const Json* json() const;
    // JSON body regardless of Content-Type; nullptr when it does not parse.
    const Json* json_any() const;

    // The body: body, or a large upload's spool file, mapped.
    std::string_view body_view() const {
        return body_file_ ? body_file_->view() : std::string_view(body);
    }
    void set_body_file(std::shared_ptr<const MappedFile> file) { body_file_ = std::move(file); }

    // Form fields (URL-encoded or multipart) and multipart files; file contents are views
    // into the body, valid as long as the request.
    const std::vector<FormField>& form_fields() const;
    std::optional<std::string> form(std::string_view name) const;
    const std::vector<FilePart>& files() const;
    std::vector<const FilePart*> files(std::string_view field) const;
    // False when a multipart body was malformed (cut off, no closing delimiter).
    bool form_ok() const;

    std::optional<std::string> cookie(std::string_view name) const;
    std::string content_type() const { return headers.get_or("Content-Type"); }

  private:
    void parse_form() const;

    Session session_;
    std::shared_ptr<const MappedFile> body_file_;
    mutable std::optional<Params> query_;
    mutable bool json_parsed_ = false;
    mutable std::optional<Json> json_;
    mutable bool form_parsed_ = false;
    mutable bool form_ok_ = true;
    mutable std::vector<FormField> fields_;
    mutable std::vector<FilePart> files_;
};

}  // namespace tv::http

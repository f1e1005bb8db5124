#pragma once
// What a workspace operation answers: a status and a JSON body, or a file to send. The
// routes turn it into the HTTP answer; the rules never see HTTP.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace tv::workspace {

struct FileAnswer {
    std::filesystem::path path;
    std::string download_name;
    std::string content_type;  // "" = from the extension
    // Released once the answer has been sent (a temporary archive is removed then).
    std::shared_ptr<void> owner;
};

struct Answer {
    int status = 200;
    Json body;
    std::optional<FileAnswer> file;

    // {"success": false, "message": message}
    static Answer refuse(int status, std::string_view message) {
        Json body = Json::object();
        body["success"] = false;
        body["message"] = std::string(message);
        return {status, std::move(body), std::nullopt};
    }
    // {"success": true, "message": message}
    static Answer done(std::string_view message) {
        Json body = Json::object();
        body["success"] = true;
        body["message"] = std::string(message);
        return {200, std::move(body), std::nullopt};
    }
    static Answer ok(Json body) { return {200, std::move(body), std::nullopt}; }
    static Answer send(FileAnswer file) { return {200, nullptr, std::move(file)}; }
};

}  // namespace tv::workspace

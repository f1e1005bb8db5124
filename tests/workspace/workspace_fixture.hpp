/*
 * Gives the workspace route tests a running server with known accounts and an empty courseware
 * tree. SetUp creates the accounts and clears their folders; a test then lays out files with put,
 * mkdir and meta, logs in through li, zhang or boss, and sends requests with call_json or upload.
 * The results are checked with message, names, read and exists. Paths given to the file helpers
 * are relative to the courseware root, so they start with the teacher's folder.
 */
#pragma once
// A program folder with three accounts (teachers li and zhang, administrator boss) and
// helpers to lay out courseware and call the workspace routes.
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "common/fs.hpp"
#include "common/json.hpp"
#include "support/server_fixture.hpp"

namespace tv::workspace::testing {

namespace stdfs = std::filesystem;
using tv::testing::Browser;
using tv::testing::Reply;

class WorkspaceFixture : public tv::testing::ServerFixture {
  protected:
    // The order matters: the accounts need the base set-up, and the folders can be removed only
    // after adding the accounts has created them. A derived SetUp must call this one first.
    void SetUp() override {
        ServerFixture::SetUp();
        add_teacher("li", "li-pw");
        add_teacher("zhang", "zhang-pw");
        add_teacher("boss", "boss-pw", "admin");
        // Accounts come with a sample folder; the tests lay out their own trees.
        for (const char* t : {"li", "zhang", "boss"}) stdfs::remove_all(root() / t);
    }

    stdfs::path root() const { return paths_.template_folder(); }

    // Writes a file (and its folders) below the courseware root.
    void put(const std::string& relative, const std::string& content = "x") {
        const stdfs::path p = root() / relative;
        stdfs::create_directories(p.parent_path());
        // A failed ASSERT leaves only this helper; the test is marked as failed but its body runs
        // on.
        ASSERT_TRUE(fs::write_file_atomic(p, content));
    }
    void mkdir(const std::string& relative) { stdfs::create_directories(root() / relative); }
    void meta(const std::string& relative, const Json& value) {
        mkdir(relative);
        ASSERT_TRUE(json::write_file_atomic(root() / relative / ".task.json", value));
    }
    bool exists(const std::string& relative) const {
        std::error_code ec;
        // Looks at the entry itself without following links, so a link with a missing target still
        // counts as existing. The error code keeps a missing path from throwing.
        return stdfs::exists(stdfs::symlink_status(root() / relative, ec));
    }
    std::string read(const std::string& relative) const {
        // A file that cannot be read gives a marker text, so a comparison fails with a readable
        // message.
        return fs::read_file(root() / relative).value_or("<missing>");
    }

    // The passwords here and in the next two helpers must match those given in SetUp.
    Browser li() { return logged_in("li", "li-pw"); }
    Browser zhang() { return logged_in("zhang", "zhang-pw"); }
    Browser boss() { return logged_in("boss", "boss-pw"); }

    static Reply call_json(Browser& b, const std::string& method, const std::string& target,
                           const Json& body) {
        return b.call(method, target, body.dump(), "application/json");
    }

    // A multipart body with form fields and `files` parts.
    struct Part {
        // Goes into the quoted header value unchanged, so a test has to escape quotes and
        // backslashes itself.
        std::string filename;
        std::string data;
    };
    static Reply upload(Browser& b, const std::vector<std::pair<std::string, std::string>>& fields,
                        const std::vector<Part>& files) {
        // Nothing checks that the boundary is absent from the part data; content that contained it
        // would split the part.
        const std::string boundary = "----tvboundary7MA4YWxkTrZu0gW";
        std::string body;
        for (const auto& [name, value] : fields) {
            body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                    "\"\r\n\r\n" + value + "\r\n";
        }
        for (const auto& f : files) {
            body += "--" + boundary +
                    "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + f.filename +
                    "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + f.data + "\r\n";
        }
        // Written even without fields or files, in which case the closing boundary is the whole
        // body.
        body += "--" + boundary + "--\r\n";
        return b.call("POST", "/api/teacher/upload", body,
                      "multipart/form-data; boundary=" + boundary);
    }

    // A reply object without a message gives an empty string.
    static std::string message(const Reply& r) { return r.json.value("message", ""); }

    // Percent-encodes everything but letters, digits and "-_.", for a query value.
    static std::string q(const std::string& s) {
        std::string out;
        // Bytes are taken as unsigned, because a negative char would be invalid for isalnum and
        // would index outside the hex digits.
        for (unsigned char c : s) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
                out.push_back(static_cast<char>(c));
            } else {
                static const char* hex = "0123456789ABCDEF";
                // The high four bits come first: "ä" is the bytes C3 A4 and becomes "%C3%A4"; a
                // space becomes "%20".
                out += {'%', hex[c >> 4], hex[c & 15]};
            }
        }
        return out;
    }

    // Names of a listing's items, in order.
    static std::vector<std::string> names(const Json& items) {
        std::vector<std::string> out;
        // A name that is not a string is listed as its JSON text, so null appears as "null"
        // instead of throwing.
        for (const auto& i : items)
            out.push_back(i["name"].is_string() ? i["name"].get<std::string>() : i["name"].dump());
        return out;
    }
};

}  // namespace tv::workspace::testing

namespace tv::workspace {
using testing::Browser;
using testing::Reply;
namespace stdfs = std::filesystem;
}  // namespace tv::workspace

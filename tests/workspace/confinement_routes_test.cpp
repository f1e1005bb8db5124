// Every path argument of every workspace route against paths that try to leave the
// requester's folder, and "teacher" names that are not plain folder names.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "workspace_fixture.hpp"
#include "zip_support.hpp"

namespace tv::workspace {
namespace {

// Sends the workspace routes paths, teacher names and bodies that they must refuse, and checks
// that nothing beyond the requester's folder is read or changed. SetUp builds the tree for this: a
// second teacher's folder, a folder outside the courseware root, and a link inside li that leads
// there. The first two tests take a fingerprint of the parts that must stay as they are, send
// their requests, and compare the fingerprint again after each round. The third sends malformed
// bodies and expects one uniform 400 answer.
class ConfinementRoutesTest : public testing::WorkspaceFixture {
  protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        outside_ = dir_ / "outside";
        stdfs::create_directories(outside_ / "folder");
        // The secret file and zhang's file both hold text ending in "-content", while li's own
        // f.txt does not. One search for that suffix therefore detects a leak from either place.
        ASSERT_TRUE(fs::write_file_atomic(outside_ / "secret.txt", "secret-content"));
        put("zhang/z.txt", "zhang-content");
        put("li/f.txt", "own");
        mkdir("li/d");
        // The archive is well formed, so a refused extraction is refused for its path and not for
        // its contents. inside.txt is the trace an extraction would leave.
        ASSERT_TRUE(testing::make_zip(root() / "li" / "ok.zip", {{"inside.txt", "i"}}));
        // The link sits in the teacher's own folder, so "link/secret.txt" contains no ".." and
        // looks harmless as text. It has to be resolved before it shows that it ends outside.
        stdfs::create_directory_symlink(outside_, root() / "li" / "link");
    }

    // Everything that must never change: the other teacher, the outside folder, and the
    // names at the top of the courseware root and of the program folder.
    std::map<std::string, std::string> fingerprint() const {
        std::map<std::string, std::string> out;
        // File contents are stored along with the names, so an overwritten file changes the map
        // just as an added or removed one does. An unreadable file is recorded as "?".
        for (const stdfs::path& p : {root() / "zhang", outside_}) {
            for (const auto& e : stdfs::recursive_directory_iterator(p)) {
                out[e.path().string()] =
                    e.is_regular_file() ? fs::read_file(e.path()).value_or("?") : "<dir>";
            }
        }
        // One level, by name only: this catches an entry such as "n" or "u.txt" created beside the
        // teacher folders. Changes inside li do not show here, which is why the path test checks
        // li's files separately at its end.
        for (const stdfs::path& p : {root(), dir_})
            for (const auto& e : stdfs::directory_iterator(p)) out[e.path().string()] = "<top>";
        return out;
    }

    stdfs::path outside_;
};

// One path argument of one route. Move, copy and extract take two paths and so have two entries,
// each with a valid value in the other argument, which ties the refusal to the argument under
// test.
struct Attempt {
    std::string label;
    std::function<Reply(Browser&, const std::string&)> call;
    int status;  // expected status of the refusal
};

TEST_F(ConfinementRoutesTest, PathArgumentsNeverLeaveTheTeacherFolder) {
    // Mixes parent steps, backslashes, absolute paths and the link. "a/../../zhang" starts from a
    // folder that does not exist and "d/../../zhang/z.txt" from one that does; both climb one
    // level above li and then enter zhang.
    const std::vector<std::string> bad_paths = {
        "..",
        "../zhang",
        "../zhang/z.txt",
        "..\\zhang\\z.txt",
        "/etc",
        (outside_ / "secret.txt").string(),
        "link",
        "link/secret.txt",
        "a/../../zhang",
        "d/../../zhang/z.txt",
        "../../outside",
        "%2e%2e/zhang/z.txt" /* decoded once in a query, literal in JSON */};
    // A status of 200 here does not mean success. Batch delete and the source lists of move and
    // copy report failure per item, and download-zip answers with an archive, so the loop looks
    // into those answers as well.
    const std::vector<Attempt> attempts = {
        {"list",
         [](Browser& b, const std::string& p) { return b.get("/api/teacher/files?path=" + q(p)); },
         400},
        {"download",
         [](Browser& b, const std::string& p) {
             return b.get("/api/teacher/files/download?path=" + q(p));
         },
         404},
        {"folder-content",
         [](Browser& b, const std::string& p) {
             return b.get("/api/teacher/folder-content?teacher=li&path=" + q(p));
         },
         404},
        {"search",
         [](Browser& b, const std::string& p) {
             return b.get("/api/teacher/search?keyword=e&path=" + q(p));
         },
         404},
        {"delete",
         [](Browser& b, const std::string& p) {
             return call_json(b, "DELETE", "/api/teacher/files", {{"path", p}, {"confirm", true}});
         },
         404},
        {"batch-delete",
         [](Browser& b, const std::string& p) {
             return b.post_json("/api/teacher/files/batch-delete", {{"paths", {p}}});
         },
         200},
        {"upload",
         [](Browser& b, const std::string& p) {
             return upload(b, {{"path", p}}, {{"u.txt", "u"}});
         },
         400},
        {"folder",
         [](Browser& b, const std::string& p) {
             return b.post_json("/api/teacher/folder", {{"path", p}, {"name", "n"}});
         },
         400},
        {"rename",
         [](Browser& b, const std::string& p) {
             return b.post_json("/api/teacher/rename", {{"path", p}, {"newName", "renamed"}});
         },
         404},
        {"move source",
         [](Browser& b, const std::string& p) {
             return b.post_json("/api/teacher/move", {{"sourcePaths", {p}}, {"destPath", "d"}});
         },
         200},
        {"move dest",
         [](Browser& b, const std::string& p) {
             return b.post_json("/api/teacher/move", {{"sourcePaths", {"f.txt"}}, {"destPath", p}});
         },
         404},
        {"copy source",
         [](Browser& b, const std::string& p) {
             return b.post_json("/api/teacher/copy", {{"sourcePaths", {p}}, {"destPath", "d"}});
         },
         200},
        {"copy dest",
         [](Browser& b, const std::string& p) {
             return b.post_json("/api/teacher/copy", {{"sourcePaths", {"f.txt"}}, {"destPath", p}});
         },
         404},
        {"download-zip",
         [](Browser& b, const std::string& p) {
             return b.post_json("/api/teacher/download-zip", {{"paths", {p}}});
         },
         200},
        {"extract archive",
         [](Browser& b, const std::string& p) {
             return b.post_json("/api/teacher/extract", {{"zipPath", p}, {"targetPath", "d"}});
         },
         404},
        {"extract target",
         [](Browser& b, const std::string& p) {
             return b.post_json("/api/teacher/extract", {{"zipPath", "ok.zip"}, {"targetPath", p}});
         },
         404},
    };
    Browser b = li();
    // Taken once, before the loop, so a change made by one attempt also fails the attempts after
    // it; the first failing trace names the culprit.
    const auto before = fingerprint();
    for (const auto& a : attempts) {
        for (const auto& p : bad_paths) {
            SCOPED_TRACE(a.label + " " + p);
            Reply r = a.call(b, p);
            // A JSON "%2e%2e" is a plain folder name inside the teacher folder.
            if (p.rfind("%2e", 0) == 0 && r.status == 200) continue;
            EXPECT_EQ(r.status, a.status) << r.response.body;
            EXPECT_EQ(r.response.body.find("-content"), std::string::npos);
            if (r.json.contains("successCount")) {
                EXPECT_EQ(r.json["successCount"], 0);
            }
            // Each such request names a single source, so the first result is the only one to
            // check. The message is the one for a missing source, which does not reveal that the
            // outside path exists.
            if (r.json.contains("results")) {
                EXPECT_EQ(r.json["results"][0]["success"], false);
                EXPECT_EQ(r.json["results"][0]["message"], "源路径不存在");
            }
            // The zip route answers 200 even when its one path is refused, so the proof is that
            // the archive has no entries.
            if (r.response.file) {
                EXPECT_TRUE(testing::read_zip(r.response.file->path).empty());
            }
            EXPECT_EQ(fingerprint(), before);
        }
    }
    // f.txt was the valid source in the "move dest" attempts, so a move that went through would
    // have taken it away.
    EXPECT_EQ(read("li/f.txt"), "own");
    EXPECT_FALSE(exists("li/d/inside.txt"));
}

TEST_F(ConfinementRoutesTest, TeacherNamesThatAreNotPlainFolderNames) {
    // "." and "zhang/.." would both lead to the courseware root itself if they were joined to it
    // as paths.
    const std::vector<std::string> bad = {".", "..", "a/b", "a\\b", "c:", "../zhang", "zhang/.."};
    Browser teacher = li();
    Browser admin = boss();
    const auto before = fingerprint();
    for (const auto& t : bad) {
        SCOPED_TRACE(t);
        // A teacher is refused as for any other teacher's folder.
        EXPECT_EQ(teacher.get("/api/teacher/files?teacher=" + q(t)).status, 403);
        EXPECT_EQ(teacher.post_json("/api/teacher/folder", {{"name", "n"}, {"teacher", t}}).status,
                  403);
        // An administrator gets no base at all.
        EXPECT_EQ(message(admin.get("/api/teacher/files?teacher=" + q(t))), "无效的路径");
        EXPECT_EQ(admin.get("/api/teacher/files/download?path=z.txt&teacher=" + q(t)).status, 404);
        EXPECT_EQ(admin.post_json("/api/teacher/folder", {{"name", "n"}, {"teacher", t}}).status,
                  400);
        EXPECT_EQ(upload(admin, {{"teacher", t}}, {{"u.txt", "u"}}).status, 400);
        EXPECT_EQ(call_json(admin, "DELETE", "/api/teacher/files",
                            {{"path", "z.txt"}, {"confirm", true}, {"teacher", t}})
                      .status,
                  404);
        EXPECT_EQ(admin
                      .post_json("/api/teacher/copy",
                                 {{"sourcePaths", {"z.txt"}}, {"destPath", "."}, {"teacher", t}})
                      .status,
                  404);
        EXPECT_EQ(admin.get("/api/teacher/search?keyword=z&scope=all&teacher=" + q(t)).status, 400);
        // This route answers 404 where the listing above answers 403 to the same teacher.
        EXPECT_EQ(teacher.get("/api/teacher/folder-content?teacher=" + q(t)).status, 404);
        EXPECT_EQ(fingerprint(), before);
    }
}

TEST_F(ConfinementRoutesTest, MalformedBodiesGetA400Answer) {
    Browser b = li();
    // The target is paired with bodies that parse as objects but hold a wrong type in a field this
    // route reads.
    struct Route {
        std::string method, target;
        std::vector<std::string> wrong_fields;  // bodies with a field of the wrong type
    };
    const std::vector<Route> routes = {
        {"DELETE", "/api/teacher/files", {R"({"path": 5, "confirm": true})"}},
        {"POST", "/api/teacher/files/batch-delete", {R"({"paths": "f.txt"})", R"({"paths": [1]})"}},
        {"POST", "/api/teacher/folder", {R"({"name": {}})", R"({"name": "n", "path": 1})"}},
        {"POST", "/api/teacher/rename", {R"({"path": "f.txt", "newName": ["x"]})"}},
        {"POST", "/api/teacher/move", {R"({"sourcePaths": ["f.txt"], "destPath": []})"}},
        {"POST", "/api/teacher/copy", {R"({"sourcePaths": "f.txt", "destPath": "d"})"}},
        {"POST", "/api/teacher/download-zip", {R"({"zipName": 1, "paths": ["f.txt"]})"}},
        {"POST", "/api/teacher/extract", {R"({"zipPath": "ok.zip", "targetPath": false})"}}};
    // Sent to each route. "[1, 2]" and "\"text\"" are valid JSON but not objects. The last body
    // also lacks fields such as "confirm" or "newName", yet must get the general message, so the
    // type of "teacher" is judged before missing fields are reported.
    const std::vector<std::string> for_all = {
        "", "not json", "[1, 2]", "\"text\"", "{\"a\": ", R"({"teacher": 7, "path": "f.txt"})"};
    for (const auto& route : routes) {
        std::vector<std::string> bodies = for_all;
        bodies.insert(bodies.end(), route.wrong_fields.begin(), route.wrong_fields.end());
        for (const auto& body : bodies) {
            SCOPED_TRACE(route.method + " " + route.target + " " + body);
            // The body goes out as raw text because a Json value could not express input that does
            // not parse.
            Reply r = b.call(route.method, route.target, body, "application/json");
            EXPECT_EQ(r.status, 400);
            EXPECT_EQ(r.json["success"], false);
            EXPECT_EQ(message(r), "无效的请求数据");
        }
    }
    // Several of the bodies name f.txt, so a route that acted before checking its input could have
    // removed or renamed it.
    EXPECT_EQ(read("li/f.txt"), "own");
}

}  // namespace
}  // namespace tv::workspace

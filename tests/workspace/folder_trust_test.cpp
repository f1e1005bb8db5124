// Courseware pages are served sandboxed; an administrator may trust a folder, and only a
// mark the server made counts.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "common/crypto.hpp"
#include "common/fs.hpp"
#include "common/text.hpp"

#include "workspace/folder_trust.hpp"
#include "workspace_fixture.hpp"

namespace tv::workspace {
namespace {

constexpr const char* kSandbox =
    "sandbox allow-scripts allow-forms allow-popups allow-modals allow-downloads";

class FolderTrustTest : public testing::WorkspaceFixture {
  protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        for (const char* f : {"li/quiz/index.html", "li/quiz/sub/page.HTM", "li/quiz/pic.svg",
                              "li/quiz/app.js", "li/quiz/pic.png", "li/other/index.html"})
            put(f, "<html></html>");
    }
    // The policy a page is served with; "" when none.
    std::string policy(const std::string& relative) {
        Browser b = browser();
        Reply r = b.get("/我的课件/" + relative);
        EXPECT_EQ(r.status, 200) << relative;
        return r.response.headers.get_or("Content-Security-Policy");
    }
    Reply set_trust(Browser& b, const Json& body) {
        return call_json(b, "POST", "/api/teacher/folder-trust", body);
    }
};

TEST_F(FolderTrustTest, PagesAreSandboxedOtherFilesAreNot) {
    for (const char* page : {"li/quiz/index.html", "li/quiz/sub/page.HTM", "li/quiz/pic.svg"})
        EXPECT_EQ(policy(page), kSandbox) << page;
    for (const char* file : {"li/quiz/app.js", "li/quiz/pic.png"})
        EXPECT_EQ(policy(file), "") << file;
}

TEST_F(FolderTrustTest, AdministratorTrustsAFolderAndItsSubfoldersAndTakesItBack) {
    Browser admin = boss();
    Reply r = set_trust(admin, {{"teacher", "li"}, {"path", "quiz"}, {"trusted", true}});
    ASSERT_EQ(r.status, 200) << r.response.body;
    EXPECT_EQ(r.json["trusted"], true);
    EXPECT_EQ(policy("li/quiz/index.html"), "");
    EXPECT_EQ(policy("li/quiz/sub/page.HTM"), "") << "subfolders inherit the mark";
    EXPECT_EQ(policy("li/other/index.html"), kSandbox);
    // The folder's other settings stay; the listing shows the mark.
    Browser owner = li();
    Reply listing = owner.get("/api/teacher/files?path=");
    bool seen = false;
    for (const auto& item : listing.json["items"])
        if (item["name"] == "quiz") seen = json::truthy_at(item, "trusted");
    EXPECT_TRUE(seen) << listing.response.body;

    r = set_trust(admin, {{"teacher", "li"}, {"path", "quiz"}, {"trusted", false}});
    ASSERT_EQ(r.status, 200) << r.response.body;
    EXPECT_EQ(policy("li/quiz/index.html"), kSandbox);
    EXPECT_FALSE(json::read_file(root() / "li" / "quiz" / ".task.json")->contains("trusted"));
}

TEST_F(FolderTrustTest, RefusalsChangeNothing) {
    Browser teacher = li();
    Browser admin = boss();
    Browser nobody = browser();
    struct Case {
        const char* what;
        Browser* who;
        Json body;
        int status;
    };
    const std::vector<Case> cases = {
        {"not logged in", &nobody, {{"path", "quiz"}, {"trusted", true}}, 401},
        {"a teacher, own folder", &teacher, {{"path", "quiz"}, {"trusted", true}}, 403},
        {"outside the folder",
         &admin,
         {{"teacher", "li"}, {"path", "../.."}, {"trusted", true}},
         400},
        {"the courseware root", &admin, {{"teacher", ""}, {"path", ""}, {"trusted", true}}, 400},
        {"missing folder", &admin, {{"teacher", "li"}, {"path", "nope"}, {"trusted", true}}, 404},
        {"a file", &admin, {{"teacher", "li"}, {"path", "quiz/app.js"}, {"trusted", true}}, 404},
        {"not a boolean", &admin, {{"teacher", "li"}, {"path", "quiz"}, {"trusted", "yes"}}, 400},
        {"flag missing", &admin, {{"teacher", "li"}, {"path", "quiz"}}, 400},
    };
    for (const auto& c : cases) {
        Reply r = set_trust(*c.who, c.body);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.response.body;
        EXPECT_EQ(r.json.value("success", true), false) << c.what;
    }
    EXPECT_FALSE(exists("li/quiz/.task.json"));
    EXPECT_EQ(policy("li/quiz/index.html"), kSandbox);
}

TEST_F(FolderTrustTest, HandWrittenOrCarriedMarksDoNotCount) {
    // A teacher can write a meta file (upload, archive, rename): a mark of their own making,
    // or one copied from a folder the administrator trusted, leaves the page sandboxed.
    meta("li/other", {{"trusted", true}});
    EXPECT_EQ(policy("li/other/index.html"), kSandbox);
    meta("li/other", {{"trusted", "0123456789abcdef"}});
    EXPECT_EQ(policy("li/other/index.html"), kSandbox);

    Browser admin = boss();
    ASSERT_EQ(set_trust(admin, {{"teacher", "li"}, {"path", "quiz"}, {"trusted", true}}).status,
              200);
    const Json sealed = *json::read_file(root() / "li" / "quiz" / ".task.json");
    meta("li/other", sealed);
    EXPECT_EQ(policy("li/other/index.html"), kSandbox);
    EXPECT_EQ(policy("li/quiz/index.html"), "");
    // The key stays out of reach of the data route.
    Browser b = browser();
    EXPECT_NE(b.get("/data/courseware_trust.key").status, 200);
}

TEST_F(FolderTrustTest, ATakenAwayMarkCannotBePutBack) {
    // The teacher keeps a copy of the meta file while the folder is trusted...
    Browser admin = boss();
    const Json on = {{"teacher", "li"}, {"path", "quiz"}, {"trusted", true}};
    const Json off = {{"teacher", "li"}, {"path", "quiz"}, {"trusted", false}};
    ASSERT_EQ(set_trust(admin, on).status, 200);
    const Json kept = *json::read_file(root() / "li" / "quiz" / ".task.json");
    ASSERT_TRUE(kept.contains("trusted"));
    ASSERT_EQ(set_trust(admin, off).status, 200);
    // ...and writes it back (an upload or an archive can) after the mark was taken away.
    meta("li/quiz", kept);
    EXPECT_EQ(policy("li/quiz/index.html"), kSandbox);

    // The administrator's own later mark counts, and is taken away just as well.
    ASSERT_EQ(set_trust(admin, on).status, 200);
    EXPECT_EQ(policy("li/quiz/index.html"), "");
    const Json second = *json::read_file(root() / "li" / "quiz" / ".task.json");
    EXPECT_NE(second["trusted"], kept["trusted"]);
    ASSERT_EQ(set_trust(admin, off).status, 200);
    for (const Json& copy : {kept, second}) {
        meta("li/quiz", copy);
        EXPECT_EQ(policy("li/quiz/index.html"), kSandbox);
    }
    // Other folders keep their marks.
    ASSERT_EQ(set_trust(admin, {{"teacher", "li"}, {"path", "other"}, {"trusted", true}}).status,
              200);
    EXPECT_EQ(policy("li/other/index.html"), "");
}

TEST_F(FolderTrustTest, MarksMadeBeforeGenerationsStillCount) {
    // A folder trusted by an earlier version carries the seal of the path alone.
    const TrustSeal seal = TrustSeal::load_or_create(paths_.data_folder());
    ASSERT_TRUE(seal.usable());
    const auto key = text::trim(*fs::read_file(paths_.data_folder() / "courseware_trust.key"));
    const std::string old_mark =
        crypto::hex(crypto::hmac_sha256(key, std::string("trusted-folder:li/quiz")));
    EXPECT_EQ(seal.seal("li/quiz", 0), old_mark);
    meta("li/quiz", {{"trusted", old_mark}});
    EXPECT_EQ(policy("li/quiz/index.html"), "");
}

TEST_F(FolderTrustTest, AnUnreadableStateRefusesToTakeAMarkAway) {
    Browser admin = boss();
    ASSERT_EQ(set_trust(admin, {{"teacher", "li"}, {"path", "quiz"}, {"trusted", true}}).status,
              200);
    // Writing a fresh state over it would bring back every mark taken away before.
    std::ofstream(paths_.data_folder() / "courseware_trust.state") << "{broken";
    Reply r = set_trust(admin, {{"teacher", "li"}, {"path", "quiz"}, {"trusted", false}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(*fs::read_file(paths_.data_folder() / "courseware_trust.state"), "{broken");
}

TEST_F(FolderTrustTest, TrustChangesAndTaskSettingsShareTheMetaFileLock) {
    // The task settings (TaskMetaStore) and the trust mark write the same .task.json; each
    // load-change-save must see the other's, or settings get lost.
    constexpr int kRounds = 60;
    const auto folder = root() / "li" / "quiz";
    std::thread settings([&] {
        for (int i = 0; i < kRounds; ++i)
            services_->data->task_meta.update_folder_meta(
                folder, [i](Json& m) { m["k" + std::to_string(i)] = i; });
    });
    Browser admin = boss();
    for (int i = 0; i < kRounds; ++i)
        set_trust(admin, {{"teacher", "li"}, {"path", "quiz"}, {"trusted", i % 2 == 0}});
    settings.join();
    const Json stored = *json::read_file(folder / ".task.json");
    for (int i = 0; i < kRounds; ++i) EXPECT_TRUE(stored.contains("k" + std::to_string(i))) << i;
}

TEST_F(FolderTrustTest, PagesAreNotModifiedOnlyWhileTheirFolderKeepsItsMark) {
    // A browser keeps the policy of its cached copy on "not modified": the policy is part of
    // a page's validator, so a copy cached under the other mark is sent again whole.
    const auto conditional = [this](const std::string& file, const char* header,
                                    const std::string& value) {
        http::Request req = http::Request::make("GET", "/我的课件/" + file);
        req.headers.set(header, value);
        req.remote_addr = "10.0.0.1";
        return app_->handle(req);
    };
    const auto validators = [this](const std::string& file) {
        Browser b = browser();
        Reply r = b.get("/我的课件/" + file);
        EXPECT_EQ(r.status, 200) << file;
        return std::pair{r.response.headers.get_or("ETag"),
                         r.response.headers.get_or("Last-Modified")};
    };
    const std::string page = "li/quiz/index.html";
    const auto [sandboxed, modified] = validators(page);
    const auto [script, script_modified] = validators("li/quiz/app.js");
    ASSERT_FALSE(sandboxed.empty());
    EXPECT_EQ(conditional(page, "If-None-Match", sandboxed).status, 304);
    EXPECT_EQ(conditional(page, "If-Modified-Since", modified).status, 200)
        << "a date alone cannot tell that the mark changed";
    EXPECT_EQ(conditional("li/quiz/app.js", "If-Modified-Since", script_modified).status, 304);

    Browser admin = boss();
    ASSERT_EQ(set_trust(admin, {{"teacher", "li"}, {"path", "quiz"}, {"trusted", true}}).status,
              200);
    const std::string trusted = validators(page).first;
    EXPECT_NE(trusted, sandboxed);
    http::Response again = conditional(page, "If-None-Match", sandboxed);
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.headers.get_or("Content-Security-Policy"), "");
    EXPECT_EQ(conditional(page, "If-None-Match", trusted).status, 304);
    EXPECT_EQ(conditional("li/quiz/app.js", "If-None-Match", script).status, 304)
        << "files that are not pages keep their validator";

    ASSERT_EQ(set_trust(admin, {{"teacher", "li"}, {"path", "quiz"}, {"trusted", false}}).status,
              200);
    again = conditional(page, "If-None-Match", trusted);
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.headers.get_or("Content-Security-Policy"), kSandbox);
    EXPECT_EQ(conditional(page, "If-None-Match", sandboxed).status, 304);
}

TEST_F(FolderTrustTest, SandboxedPagesMayLoadTheFilesBesideThem) {
    // A sandboxed page has an opaque origin: its fonts and fetched data files are
    // cross-origin requests and need the header.
    Browser b = browser();
    for (const char* file : {"li/quiz/app.js", "li/quiz/pic.png", "li/quiz/index.html"}) {
        Reply r = b.get(std::string("/我的课件/") + file);
        ASSERT_EQ(r.status, 200) << file;
        EXPECT_EQ(r.response.headers.get_or("Access-Control-Allow-Origin"), "*") << file;
    }
    EXPECT_EQ(
        b.get("/我的课件/li/student.json").response.headers.get_or("Access-Control-Allow-Origin"),
        "");
}

}  // namespace
}  // namespace tv::workspace

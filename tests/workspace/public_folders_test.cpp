// The public and shared folder lists, the public folder content and the activity list, through
// the routes; and the flag index they read from, against the walk it stands in for.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "workspace/courseware.hpp"
#include "workspace/flag_index.hpp"
#include "workspace/opened_listing.hpp"
#include "workspace_fixture.hpp"

namespace tv::workspace {
namespace {

// Keeps the order of the records, so a test can check the order of an answer with it. Each record
// needs a text "path"; the conversion to a string throws for any other type.
std::vector<std::string> paths_of(const Json& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r["path"]);
    return out;
}

class PublicFoldersTest : public testing::WorkspaceFixture {
  protected:
    // The sorted paths of a folder list answer.
    static std::vector<std::string> listed(const Reply& r) {
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
        // compile in a function that returns one. The body is printed to show why a request
        // failed.
        EXPECT_EQ(r.status, 200) << r.response.body;
        auto out = paths_of(r.json["folders"]);
        // Sorting lets the callers compare the set of folders; a test that cares about the route's
        // own order reads the reply through paths_of instead.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(PublicFoldersTest, InheritedFolderIsListedOnItsOwnLineWithItsOwnMeta) {
    meta("zhang/a", {{"public", true}, {"description", "公开"}});
    // This meta has no "public" key, which is different from false: b inherits the flag from a,
    // while zhang/private below switches it off explicitly.
    meta("zhang/a/b", {{"name", "b"}});
    mkdir("zhang/a/b/c");
    meta("zhang/private", {{"public", false}});
    Browser guest = browser();
    const Reply r = guest.get("/api/public/folders");
    EXPECT_EQ(listed(r), (std::vector<std::string>{"zhang/a", "zhang/a/b", "zhang/a/b/c"}));
    EXPECT_EQ(paths_of(r.json["folders"]).front(), "zhang/a");  // parents first
    for (const auto& rec : r.json["folders"]) {
        EXPECT_EQ(rec["teacherName"], "zhang老师");  // the display name, for guests
        if (rec["path"] == "zhang/a/b") {
            // Only the access flag is inherited. The parent's "public" and "description" must not
            // leak into the child's meta.
            EXPECT_EQ(rec["meta"], Json({{"name", "b"}}));
        }
        if (rec["path"] == "zhang/a/b/c") {
            // A folder without a meta file reports an empty object, not null and not its parent's
            // meta.
            EXPECT_EQ(rec["meta"], Json::object());
            EXPECT_EQ(rec["folderName"], "c");
        }
    }
}

// The list stops at the fifth level below the teacher, but inheritance does not: folder 6 still
// takes its access from zhang/1 when it is asked for directly.
TEST_F(PublicFoldersTest, DepthSixIsNotListedButItsContentCanBeRead) {
    meta("zhang/1", {{"public", true}});
    put("zhang/1/2/3/4/5/6/page.html");
    meta("li/x", {{"public", "false"}});  // a non-empty text counts as set
    EXPECT_EQ(listed(browser().get("/api/public/folders?teacher=zhang")),
              (std::vector<std::string>{"zhang/1", "zhang/1/2", "zhang/1/2/3", "zhang/1/2/3/4",
                                        "zhang/1/2/3/4/5"}));
    EXPECT_EQ(listed(browser().get("/api/public/folders?teacher=li")),
              std::vector<std::string>{"li/x"});
    // An empty teacher parameter means no filter: five folders of zhang and one of li make six.
    EXPECT_EQ(listed(browser().get("/api/public/folders?teacher=")).size(), 6u);
    const Reply content = browser().get("/api/public/folder-content?path=zhang/1/2/3/4/5/6");
    ASSERT_EQ(content.status, 200) << content.response.body;
    EXPECT_EQ(names(content.json["items"]), std::vector<std::string>{"page.html"});
    EXPECT_EQ(content.json["items"][0]["path"], "zhang/1/2/3/4/5/6/page.html");
}

TEST_F(PublicFoldersTest, ContentHidesMetaAndDotNamesAndSortsFoldersFirst) {
    meta("zhang/pub", {{"public", true}});
    put("zhang/pub/b.html");
    put("zhang/pub/A.txt");
    put("zhang/pub/.secret");
    put("zhang/pub/copy.task.json");
    mkdir("zhang/pub/sub");
    mkdir("zhang/pub/.git");
    put("zhang/pub/titled.htm", "<html><title>第一课</title></html>");
    // The trailing slash is deliberate and must not change the answer or the item paths built from
    // it.
    const Reply r = browser().get("/api/public/folder-content?path=zhang/pub/");
    ASSERT_EQ(r.status, 200) << r.response.body;
    // Four of the entries created above are left out: .secret, .git, copy.task.json and the
    // .task.json that holds the folder's own flag.
    EXPECT_EQ(names(r.json["items"]),
              (std::vector<std::string>{"sub", "A.txt", "b.html", "titled.htm"}));
    // A page shows its own title; one without a title (and any other file) has none.
    EXPECT_EQ(r.json["items"][3]["title"], "第一课");
    // The key is absent, not null or empty. The indexes here follow the order checked above: 1 is
    // A.txt, 2 is b.html, 3 is titled.htm.
    EXPECT_FALSE(r.json["items"][2].contains("title"));
    EXPECT_FALSE(r.json["items"][1].contains("title"));
    const Json& sub = r.json["items"][0];
    EXPECT_EQ(sub["type"], "dir");
    EXPECT_EQ(sub["size"], 0);
    EXPECT_EQ(sub["path"], "zhang/pub/sub");
    // Collects the keys as they are iterated, so both the set of fields and their order in the
    // answer are fixed; an added field fails the comparison too.
    std::vector<std::string> keys;
    for (auto it = sub.begin(); it != sub.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "type", "size", "modified", "path"}));
    // A folder's path can be passed back.
    EXPECT_EQ(browser().get("/api/public/folder-content?path=zhang/pub/sub").status, 200);
}

TEST_F(PublicFoldersTest, ContentRefusals) {
    meta("zhang/pub", {{"public", true}});
    put("zhang/pub/page.html", "page");
    mkdir("zhang/pub/.hidden");
    meta("zhang/private", {{"public", false}});
    put("zhang/private/secret.html", "secret-content");
    put("zhang/student.json", "[]");
    // data and uploads carry a public flag on purpose: it must not open them, so they answer 404
    // below.
    meta("zhang/data", {{"public", true}});
    put("zhang/data/task/record.json", "{}");
    meta("zhang/uploads", {{"public", true}});
    meta("li/pub", {{"public", true}});
    const stdfs::path outside = dir_ / "outside";
    stdfs::create_directories(outside);
    // The link target has a public flag of its own, so a refusal of zhang/linked cannot be
    // explained by a missing flag.
    ASSERT_TRUE(json::write_file_atomic(outside / ".task.json", Json{{"public", true}}));
    ASSERT_TRUE(fs::write_file_atomic(outside / "secret.txt", "secret-content"));
    stdfs::create_directory_symlink(root() / "zhang" / "private", root() / "zhang/pub/to_private");
    // This link leads back to an ancestor of the public folder, which would expose the whole
    // teacher folder, student.json included.
    stdfs::create_directory_symlink(root() / "zhang", root() / "zhang/pub/to_teacher");
    stdfs::create_directory_symlink(outside, root() / "zhang/pub/to_outside");
    stdfs::create_directory_symlink(outside, root() / "zhang/linked");

    // In the table 403 means that no public flag covers the path, and 404 that one does but the
    // target is not a folder that may be browsed: a file, a missing or hidden name, a link or an
    // answer store.
    struct Case {
        std::string path;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", 400, "缺少路径参数"},
        {"zhang", 403, "文件夹未公开或无权访问"},
        {"zhang/", 403, "文件夹未公开或无权访问"},
        {"zhang/private", 403, "文件夹未公开或无权访问"},
        {"zhang/pub/../private", 403, "文件夹未公开或无权访问"},
        {"zhang/pub\\..\\private", 403, "文件夹未公开或无权访问"},
        {"../zhang/pub", 403, "文件夹未公开或无权访问"},
        {"nobody/pub", 403, "文件夹未公开或无权访问"},
        {"zhang/pub/page.html", 404, "目录不存在"},
        {"zhang/pub/missing", 404, "目录不存在"},
        {"zhang/pub/.hidden", 404, "目录不存在"},
        {"zhang/pub/to_private", 404, "目录不存在"},
        {"zhang/pub/to_teacher", 404, "目录不存在"},
        {"zhang/pub/to_outside", 404, "目录不存在"},
        {"zhang/linked", 404, "目录不存在"},
        {"zhang/data", 404, "目录不存在"},
        {"zhang/data/task", 404, "目录不存在"},
        {"zhang/uploads", 404, "目录不存在"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Reply r = browser().get("/api/public/folder-content?path=" + q(c.path));
        EXPECT_EQ(r.status, c.status) << r.response.body;
        EXPECT_EQ(message(r), c.message);
        EXPECT_EQ(r.json["success"], false);
        // The file names and contents in the private and outside folders contain "secret" and none
        // of the requested paths does, so a single search catches a leak of either kind.
        EXPECT_EQ(r.response.body.find("secret"), std::string::npos);
    }
    // Without the parameter at all; and an encoded separator is only a separator.
    EXPECT_EQ(browser().get("/api/public/folder-content").status, 400);
    EXPECT_EQ(browser().get("/api/public/folder-content?path=zhang%2Fpub").status, 200);
    // Links that lead out of the public folder are not even named in its listing.
    const Reply r = browser().get("/api/public/folder-content?path=zhang/pub");
    // The list must match exactly, so .hidden and the three links are all absent, including the
    // one that stays within zhang's folder.
    EXPECT_EQ(names(r.json["items"]), std::vector<std::string>{"page.html"});
    // The answer stores and hidden folders, never browsable, never appear in the list either.
    EXPECT_EQ(listed(browser().get("/api/public/folders?teacher=zhang")),
              (std::vector<std::string>{"zhang/pub"}));
}

TEST_F(PublicFoldersTest, SharedFoldersLeaveOutTheRequestersOwn) {
    meta("zhang/shared", {{"allowOtherTeachers", true}});
    mkdir("zhang/shared/inner");
    meta("li/mine", {{"allowOtherTeachers", true}});
    // A public flag does not make a folder shared: boss/pub appears in none of the lists below.
    meta("boss/pub", {{"public", true}});
    Browser b = li();
    EXPECT_EQ(listed(b.get("/api/teacher/shared-folders")),
              (std::vector<std::string>{"zhang/shared", "zhang/shared/inner"}));
    // Naming oneself as the filter does not bring the own folders back; the answer is an empty
    // list, not an error.
    EXPECT_EQ(listed(b.get("/api/teacher/shared-folders?teacher=li")), std::vector<std::string>{});
    EXPECT_EQ(listed(b.get("/api/teacher/shared-folders?teacher=zhang")).size(), 2u);
    EXPECT_EQ(listed(zhang().get("/api/teacher/shared-folders")),
              std::vector<std::string>{"li/mine"});
    const Reply anonymous = browser().get("/api/teacher/shared-folders");
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(message(anonymous), "未登录");
}

TEST_F(PublicFoldersTest, ActivitiesAreTheOwnFirstLevelFolders) {
    // Asked before any folder is made, so that the empty case is shown to give an empty array and
    // not null.
    EXPECT_EQ(li().get("/api/teacher/activities").json["activities"], Json::array());
    for (const char* d : {"li/quiz", "li/data", "li/uploads", "li/ai_website", "li/.cache"})
        mkdir(d);
    put("li/student.json", "[]");
    const Reply r = li().get("/api/teacher/activities");
    ASSERT_EQ(r.status, 200);
    auto got = r.json["activities"].get<std::vector<std::string>>();
    std::sort(got.begin(), got.end());
    // The answer stores, the dot folder and the plain file are left out, but ai_website counts as
    // an activity although it is a protected folder.
    EXPECT_EQ(got, (std::vector<std::string>{"ai_website", "quiz"}));
    EXPECT_EQ(browser().get("/api/teacher/activities").status, 401);
}

// Each step changes the tree through a route and then asks for the guest list at once, with no
// waiting. A route that changed folders or flags without the list noticing would fail at its own
// step.
TEST_F(PublicFoldersTest, RouteChangesShowAtOnce) {
    Browser b = li();
    ASSERT_EQ(b.post_json("/api/teacher/folder", {{"name", "lesson"}}).status, 200);
    EXPECT_EQ(listed(browser().get("/api/public/folders")), std::vector<std::string>{});
    ASSERT_EQ(
        call_json(b, "PUT", "/api/teacher/tasks/lesson?teacher=li", {{"public", true}}).status,
        200);
    EXPECT_EQ(listed(browser().get("/api/public/folders")), std::vector<std::string>{"li/lesson"});
    // The flag travels with the folder: week1 is public without being flagged again, and the old
    // name must be gone from the list.
    ASSERT_EQ(b.post_json("/api/teacher/rename", {{"path", "lesson"}, {"newName", "week1"}}).status,
              200);
    EXPECT_EQ(listed(browser().get("/api/public/folders")), std::vector<std::string>{"li/week1"});
    ASSERT_EQ(b.post_json("/api/teacher/folder", {{"name", "part"}, {"path", "week1"}}).status,
              200);
    EXPECT_EQ(listed(browser().get("/api/public/folders")),
              (std::vector<std::string>{"li/week1", "li/week1/part"}));
    // Once the task is deleted, week1/part has to leave the list as well, since it was there only
    // by inheritance.
    ASSERT_EQ(call_json(b, "DELETE", "/api/teacher/tasks/week1", Json::object()).status, 200);
    EXPECT_EQ(listed(browser().get("/api/public/folders")), std::vector<std::string>{});
}

// A tree with the awkward cases: flags inherited at several depths, a name holding "\", links,
// hidden folders, a file, a flag given as text, several teachers.
class FlagIndexTest : public testing::WorkspaceFixture {
  protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        // The flags are given as true, 1, 0 and text, so the index has to read each value the way
        // the walk does.
        meta("zhang/a", {{"public", true}, {"allowOtherTeachers", 1}});
        // a is level one, which makes e level five and f level six, one level beyond what the
        // folder lists show.
        mkdir("zhang/a/b/c/d/e/f");
        meta("zhang/a/b", {{"name", "own"}});
        // The backslash is part of a single folder name here, not a separator, so x\y is one level
        // with z below it.
        meta("zhang/x\\y", {{"public", true}});
        mkdir("zhang/x\\y/z");
        meta("zhang/.hidden", {{"public", "yes"}});
        meta("zhang/plain", {{"public", 0}});
        meta("zhang/plain/deep/shared", {{"allowOtherTeachers", true}});
        put("zhang/file.html");
        meta("li/one", {{"public", true}});
        meta("li/data", {{"public", true}});
        mkdir("li/data/task");
        stdfs::create_directory_symlink(root() / "zhang" / "a", root() / "li" / "link");
    }
    // Compares the index with a fresh walk for both flags, each with no filter, with a teacher who
    // has folders and with an unknown one. The arrays are compared unsorted, so the order counts
    // too. The walk sees the disk as it is now, so the index must be up to date when this is
    // called.
    void expect_same(FlagIndex& index) {
        for (const auto type : {Permission::Public, Permission::AllowOtherTeachers}) {
            for (const auto& filter :
                 {std::optional<std::string>{}, std::optional<std::string>{"zhang"},
                  std::optional<std::string>{"nobody"}}) {
                Json walked = Json::array();
                // The walk also returns flagged places such as li/data that can never be browsed.
                // The index leaves them out, so they are dropped here before comparing.
                for (auto& r : get_all_accessible_folders(paths_, type, kDefaultMaxDepth, filter))
                    if (is_browsable_path(r["path"].get<std::string>())) walked.push_back(r);
                EXPECT_EQ(index.folders(type, filter), walked);
            }
        }
    }
};

TEST_F(FlagIndexTest, GivesWhatTheWalkGives) {
    // With an age of an hour and no background thread, nothing but a first list or an explicit
    // invalidation can cause a walk during the test.
    FlagIndex index(paths_, {std::chrono::hours(1), std::chrono::hours(1), false});
    expect_same(index);
    EXPECT_EQ(index.builds(), 1u);  // one walk served every list
    // Guards the comparison above, which would also hold if both sides were empty.
    EXPECT_FALSE(index.folders(Permission::Public, std::nullopt).empty());
}

TEST_F(FlagIndexTest, InvalidationRebuildsOnTheNextList) {
    FlagIndex index(paths_, {std::chrono::hours(1), std::chrono::hours(1), false});
    (void)index.folders(Permission::Public, std::nullopt);
    // Written behind the index's back, after the list above has made sure that a snapshot exists.
    meta("li/two", {{"public", true}});
    // Within its age the snapshot stands...
    EXPECT_EQ(index.folders(Permission::Public, std::string("li")).size(), 1u);
    index.invalidate();
    // ...and a writer's word ends it.
    EXPECT_EQ(index.folders(Permission::Public, std::string("li")).size(), 2u);
    expect_same(index);
}

TEST_F(FlagIndexTest, HandChangesShowOnceTheSnapshotAgesOut) {
    // Declared before the index, which goes on reading this clock after construction and so must
    // not outlive it. Time moves only through advance, so no real waiting is needed.
    ManualClock clock;
    FlagIndex index(paths_, {std::chrono::milliseconds(50), std::chrono::hours(1), false, false},
                    clock);
    (void)index.folders(Permission::Public, std::nullopt);
    ASSERT_TRUE(json::write_file_atomic(root() / "zhang/a/.task.json", Json{{"public", false}}));
    // 80 ms is past the 50 ms age, so the next list has to walk again even though nobody called
    // invalidate.
    clock.advance(std::chrono::milliseconds(80));
    const auto now = paths_of(index.folders(Permission::Public, std::string("zhang")));
    EXPECT_EQ(std::count(now.begin(), now.end(), "zhang/a"), 0);
    expect_same(index);
}

TEST_F(FlagIndexTest, UnwatchedBackgroundRefreshKeepsReadersOffTheWalk) {
    // Watching is off and the snapshot stays valid for an hour, so only the background thread,
    // with its 20 ms interval, can bring in the change.
    FlagIndex index(paths_, {std::chrono::hours(1), std::chrono::milliseconds(20), true, false});
    (void)index.folders(Permission::Public, std::nullopt);
    meta("li/two", {{"public", true}});
    // The reader never builds (the snapshot is young); the thread picks up the change.
    bool seen = false;
    // Waits at most 250 times 20 ms, about five seconds, and stops as soon as li/one and li/two
    // are both listed.
    for (int i = 0; i < 250 && !seen; ++i) {
        seen = index.folders(Permission::Public, std::string("li")).size() == 2;
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(seen);
}

TEST_F(FlagIndexTest, ReportedChangesRebuildAndOtherFilesDoNot) {
    FlagIndex index(paths_, {std::chrono::hours(1), std::chrono::milliseconds(20), true, true,
                             std::chrono::hours(1)});
    (void)index.folders(Permission::Public, std::nullopt);
    // Fatal, because the rest depends on change reports; without watching, the waits below would
    // only time out.
    ASSERT_TRUE(index.watched());
    const auto wait_for = [&](const std::function<bool()>& done) {
        // Polls for up to about five seconds, then asks once more, so a change that arrives during
        // the last sleep still counts.
        for (int i = 0; i < 250 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return done();
    };
    const auto li_public = [&] { return index.folders(Permission::Public, std::string("li")); };
    // Pages, records and other files come and go without a walk.
    const auto builds = index.builds();
    // Three files that cannot affect the lists: a page, an answer record and a dot file that is
    // not a meta file.
    put("zhang/a/b/page.html");
    put("li/data/task/record.json");
    put("li/one/.hidden-notes");
    // There is no event to wait for when nothing should happen, so this allows several of the 20
    // ms intervals to pass before the count is compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(index.builds(), builds);
    // A meta file written in place, five levels down; a new folder; a folder renamed.
    std::ofstream(root() / "zhang/a/b/c/d/e/.task.json") << R"({"note":"x"})";
    EXPECT_TRUE(wait_for([&] {
        // A missing record and one that still has the old meta both yield false, so the wait goes
        // on until the new note is visible.
        for (const auto& r : index.folders(Permission::Public, std::string("zhang")))
            if (r["path"] == "zhang/a/b/c/d/e") return r["meta"] == Json({{"note", "x"}});
        return false;
    }));
    meta("li/two", {{"public", true}});
    EXPECT_TRUE(wait_for([&] { return li_public().size() == 2; }));
    // The meta file moves along unchanged inside the folder, so the folder's change of name is all
    // there is to notice.
    stdfs::rename(root() / "li" / "two", root() / "li" / "three");
    EXPECT_TRUE(wait_for([&] {
        const auto p = paths_of(li_public());
        return std::find(p.begin(), p.end(), "li/three") != p.end();
    }));
    // The wait above only looked for the new name; this comparison also requires that li/two is
    // gone.
    expect_same(index);
}

}  // namespace
}  // namespace tv::workspace

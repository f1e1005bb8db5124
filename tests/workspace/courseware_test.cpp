// Confinement, folder meta and inherited permissions, called directly.
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "workspace/courseware.hpp"
#include "workspace_fixture.hpp"

namespace tv::workspace {
namespace {

// Calls the courseware functions directly, without going through the routes, on folders that each
// test creates in the fixture's courseware root. The tests cover three concerns: turning a
// requester, a sub-path and an optional teacher into a path or a refusal; reading and writing a
// folder's .task.json; and working out from those files which folders carry a permission. The
// permission tests build on the meta files, since a folder without its own flag takes the answer
// from a folder above it.
class CoursewareTest : public testing::WorkspaceFixture {
  protected:
    // A target left out is passed as nullopt, which differs from an empty string: for an
    // administrator the first means the own folder and the second the whole courseware root.
    std::optional<stdfs::path> join(const Requester& who, const std::string& sub,
                                    const TargetTeacher& t = std::nullopt) {
        return safe_join_path(paths_, who, sub, t);
    }
    // The second value marks an administrator, so the two requesters differ in whether an empty
    // target opens the root.
    const Requester zhang_{"zhang", false};
    const Requester boss_{"boss", true};
};

TEST_F(CoursewareTest, SafeJoinPathStaysInsideItsBase) {
    mkdir("zhang/a");
    // zhang2 begins with the same letters as zhang. A plain text prefix test would take
    // "../zhang2/x" for a path inside zhang.
    mkdir("zhang2/x");
    mkdir("li/x");
    stdfs::create_directory_symlink("/etc", root() / "zhang" / "out");
    stdfs::create_directory_symlink(root() / "zhang" / "a", root() / "zhang" / "in");
    const stdfs::path z = root() / "zhang";
    struct Case {
        std::string sub;
        TargetTeacher target;
        std::optional<stdfs::path> expected;
    };
    // An expected nullopt means refusal. Targets need not exist: "a/../b" gives zhang/b although
    // no b was created. The case with a null byte passes its length, 11, because the string would
    // otherwise end after "a" and the climb behind it would never be tested.
    const std::vector<Case> cases = {
        {"", std::nullopt, z},
        {"a/../b", std::nullopt, z / "b"},
        {"a\\..\\b", std::nullopt, z / "b"},
        {"new/deeper", std::nullopt, z / "new" / "deeper"},
        {"in/x", std::nullopt, z / "a" / "x"},  // a link that stays inside is followed
        {"../zhang2/x", std::nullopt, std::nullopt},
        {"../li/x", std::nullopt, std::nullopt},
        {"..", std::nullopt, std::nullopt},
        {"a/../../li", std::nullopt, std::nullopt},
        {"..\\li", std::nullopt, std::nullopt},
        {"/etc/passwd", std::nullopt, std::nullopt},
        {"out", std::nullopt, std::nullopt},
        {"out/passwd", std::nullopt, std::nullopt},
        {std::string("a\0/../../li", 11), std::nullopt, std::nullopt},
        {"%2e%2e/x", std::nullopt, z / "%2e%2e" / "x"},  // no second decoding
        {"x", std::string(".."), std::nullopt},
        {"x", std::string("."), std::nullopt},
        {"x", std::string("a/b"), std::nullopt},
        {"x", std::string("a\\b"), std::nullopt},
        {"x", std::string("c:"), std::nullopt},
        {"x", std::string("li"), root() / "li" / "x"},  // the caller checks ownership
        {"x", std::string(""), z / "x"},                // no root mode for a teacher
    };
    for (const auto& c : cases) {
        // The trace shows "<absent>" for a missing target, so it can be told from an empty one in
        // a failure message.
        SCOPED_TRACE(c.sub + " / " + c.target.value_or("<absent>"));
        EXPECT_EQ(join(zhang_, c.sub, c.target), c.expected);
    }
}

TEST_F(CoursewareTest, AdministratorRootModeOnlyWithAnEmptyTarget) {
    mkdir("boss");
    EXPECT_EQ(join(boss_, ""), root() / "boss");  // absent: own folder
    EXPECT_EQ(join(boss_, "", std::string("")), root());
    EXPECT_EQ(join(boss_, "li/a", std::string("")), root() / "li" / "a");
    EXPECT_EQ(join(boss_, "..", std::string("")), std::nullopt);
    EXPECT_EQ(join(boss_, "a", std::string("zhang")), root() / "zhang" / "a");
    EXPECT_TRUE(is_in_templates(paths_, root() / "li"));
    EXPECT_FALSE(is_in_templates(paths_, root().parent_path()));
    // A sibling whose name merely continues the root's name is not inside the root.
    EXPECT_FALSE(is_in_templates(paths_, root().string() + "2"));
}

TEST_F(CoursewareTest, MetaFileReadsAsAnObjectOrEmpty) {
    mkdir("li/a");
    const stdfs::path a = root() / "li" / "a";
    EXPECT_EQ(load_folder_meta(a), Json::object());
    // An array and a bare text are valid JSON but no object. They read as empty just like broken
    // text and an empty file, so callers can look up keys without checking the type first.
    for (const char* bad : {"[1, 2]", "not json", "\"text\"", ""}) {
        ASSERT_TRUE(fs::write_file_atomic(a / ".task.json", bad));
        EXPECT_EQ(load_folder_meta(a), Json::object()) << bad;
    }
    // "zeta" stands before "alpha" on purpose: a store that sorted its keys would swap them, and
    // the comparison of the two dumps would fail.
    const Json meta = Json::parse(R"({"name": "数学", "public": false, "zeta": 1, "alpha": 2})");
    EXPECT_TRUE(save_folder_meta(a, meta));
    EXPECT_EQ(load_folder_meta(a).dump(), meta.dump());                      // key order kept
    EXPECT_NE(read("li/a/.task.json").find("\"数学\""), std::string::npos);  // not escaped
    EXPECT_NE(read("li/a/.task.json").find("\n  \"name\""), std::string::npos);
    log::drain();
    // Saving does not create the folder. It reports failure through its return value and a log
    // line, not by throwing.
    EXPECT_FALSE(save_folder_meta(root() / "li" / "missing", meta));
    EXPECT_NE(printed().find("保存元数据失败: "), std::string::npos);
}

TEST_F(CoursewareTest, PermissionIsInheritedFromTheDeepestFlaggedAncestor) {
    meta("zhang/a", {{"public", true}});
    mkdir("zhang/a/b");
    mkdir("zhang/b");
    meta("zhang/q", {{"public", "false"}});  // a non-empty text counts as set
    meta("zhang/z", {{"public", 0}, {"allowOtherTeachers", 1}});
    struct Case {
        const char* path;
        Permission permission;
        bool expected;
    };
    // "zhang/a/b/not-there" has no meta of its own and neither has b, so the flag of zhang/a
    // decides and the answer is true. Extra slashes are tolerated, but "zhang/./a" is refused even
    // though zhang/a is public, so dot segments are not folded away. Each permission is looked up
    // by itself: zhang/z denies Public with 0 and grants AllowOtherTeachers with 1.
    const std::vector<Case> cases = {
        {"zhang", Permission::Public, false},
        {"zhang/", Permission::Public, false},
        {"zhang/a", Permission::Public, true},
        {"zhang/a/b", Permission::Public, true},
        {"/zhang//a/b/", Permission::Public, true},
        {"zhang/a/b/not-there", Permission::Public, true},
        {"zhang/a/../b", Permission::Public, false},
        {"zhang/./a", Permission::Public, false},
        {"zhang/a\\b", Permission::Public, false},
        {"zhang/b", Permission::Public, false},
        {"zhang/q", Permission::Public, true},
        {"zhang/z", Permission::Public, false},
        {"zhang/z", Permission::AllowOtherTeachers, true},
        {"zhang/a", Permission::AllowOtherTeachers, false},
        {"../zhang/a", Permission::Public, false},
        {"c:/a", Permission::Public, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_path_permission(paths_, c.path, c.permission), c.expected) << c.path;
    }
}

TEST_F(CoursewareTest, AccessibleFoldersRespectTheDepthLimit) {
    meta("zhang/1", {{"public", true}, {"name", "one"}});
    // Counted from the teacher folder, "1" is level one and "5" level five. Folder "6" would be
    // the sixth level and must be missing from the list.
    mkdir("zhang/1/2/3/4/5/6");
    meta("zhang/other", {{"public", false}});
    meta("li/x", {{"public", true}});
    meta("li/.hidden", {{"public", true}});
    meta("li/x/data", {{"note", "own meta"}});
    const Json all = get_all_accessible_folders(paths_);
    std::vector<std::string> listed;
    for (const auto& r : all) listed.push_back(r["path"]);
    std::vector<std::string> expected = {"zhang/1",       "zhang/1/2",       "zhang/1/2/3",
                                         "zhang/1/2/3/4", "zhang/1/2/3/4/5", "li/x",
                                         "li/x/data",     "li/.hidden"};
    // Sorting the copy makes this comparison independent of directory order; the order of the
    // result itself is checked further down.
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);

    const Json li_only = get_all_accessible_folders(paths_, Permission::Public, 5, "li");
    ASSERT_EQ(li_only.size(), 3u);
    for (const auto& r : li_only) {
        EXPECT_EQ(r["teacher"], "li");
        // Compares the keys in sequence, so both a missing key and a changed order fail.
        EXPECT_EQ(std::vector<std::string>({"teacher", "folderName", "path", "meta"}), [&] {
            std::vector<std::string> keys;
            for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
            return keys;
        }());
        if (r["path"] == "li/x/data") {
            EXPECT_EQ(r["folderName"], "data");
            EXPECT_EQ(r["meta"], Json({{"note", "own meta"}}));  // its own, without the flag
        }
    }
    // Parents come before their subfolders.
    for (std::size_t i = 0; i < all.size(); ++i)
        for (std::size_t j = i + 1; j < all.size(); ++j)
            EXPECT_NE(
                all[i]["path"].get<std::string>().rfind(all[j]["path"].get<std::string>() + "/", 0),
                0u);

    EXPECT_EQ(get_all_accessible_folders(paths_, Permission::AllowOtherTeachers), Json::array());
    // Comes last because it removes the whole tree. A missing root must give an empty array, not
    // an exception.
    stdfs::remove_all(root());
    EXPECT_EQ(get_all_accessible_folders(paths_), Json::array());
}

}  // namespace
}  // namespace tv::workspace

// The teacher data cache: lazy loads, copies, flags, and the passes that write it back.
#include "data_manager/teacher_data_cache.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "data_manager/teacher_data_writer.hpp"
#include "data_test_support.hpp"

namespace tv::data {
namespace {
namespace stdfs = std::filesystem;

class TeacherDataCacheTest : public testing::ProgramFolderTest {
  protected:
    // Reads the file directly and bypasses the cache, so tests can tell data that was saved from
    // data that is only in memory.
    Json assignments_on_disk(const std::string& teacher) {
        return Json::parse(read_text(get_teacher_data_file(paths_, teacher, "assignments")));
    }
    // Starts from the empty teacher data, so an update with the result also replaces the
    // submissions with an empty list.
    static Json with_assignments(Json list) {
        Json data = get_empty_teacher_data();
        data["assignments"] = std::move(list);
        return data;
    }
};

TEST_F(TeacherDataCacheTest, FirstLoadCreatesFolderWithEmptyLists) {
    TeacherDataCache cache(paths_);
    EXPECT_EQ(cache.get_teacher_data("li"), get_empty_teacher_data());
    for (const char* type : {"assignments", "submissions"}) {
        EXPECT_EQ(Json::parse(read_text(get_teacher_data_file(paths_, "li", type))), Json::array());
    }
    const std::string out = printed();
    EXPECT_NE(out.find("📂 加载教师数据: li, 目录: "), std::string::npos);
    EXPECT_NE(out.find("✅ 创建新的教师数据目录: "), std::string::npos);
    EXPECT_NE(out.find("✅ 成功加载教师 li 的数据到内存"), std::string::npos);
    // Creating the files on first load does not count as a change, so the next pass has nothing to
    // write for this teacher.
    EXPECT_FALSE(cache.is_modified("li"));
}

TEST_F(TeacherDataCacheTest, FilesThatAreNotListsLoadEmptyAndAreKeptAsideBeforeASave) {
    struct Case {
        const char* content;
        bool prints_count;
    };
    // The object parses, so the load reaches the line that prints a count, with 0 records. The
    // cut-off list and the empty file do not parse, so no count is printed for them.
    const Case cases[] = {{R"({"a": 1})", true}, {"[1, 2", false}, {"", false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        // A teacher per case (t0, t1, t2) keeps the folders apart, so the count of files kept
        // aside is not carried over from the case before.
        const std::string teacher = "t" + std::to_string(n++);
        write_text(get_teacher_data_file(paths_, teacher, "assignments"), c.content);
        write_text(get_teacher_data_file(paths_, teacher, "submissions"), R"([{"x": 1}])");
        TeacherDataCache cache(paths_);
        printed();
        Json data = cache.get_teacher_data(teacher);
        EXPECT_EQ(data["assignments"], Json::array());
        // The two files are loaded independently: a damaged assignments file does not cost the
        // teacher the submissions.
        EXPECT_EQ(data["submissions"], Json::parse(R"([{"x": 1}])"));
        const std::string out = printed();
        EXPECT_EQ(out.find("✅ 加载 assignments: 0 条记录") != std::string::npos, c.prints_count);
        EXPECT_NE(out.find("✅ 加载 submissions: 1 条记录"), std::string::npos);
        // Untouched until a save.
        EXPECT_EQ(read_text(get_teacher_data_file(paths_, teacher, "assignments")), c.content);

        // The save needs changed data, and this list differs from the empty one that was loaded,
        // so the new file can be told from a rewritten empty one.
        cache.update_teacher_data(teacher, with_assignments(Json::array({1})));
        ASSERT_TRUE(cache.manual_save_teacher(teacher));
        EXPECT_EQ(assignments_on_disk(teacher), Json::array({1}));
        int aside = 0;
        for (const auto& e : stdfs::directory_iterator(get_teacher_data_dir(paths_, teacher))) {
            const std::string name = e.path().filename().string();
            // rfind with position 0 is a starts-with test. What follows the prefix is not fixed
            // here, so the file is found by scanning the folder.
            if (name.rfind("assignments.json.corrupt-", 0) == 0) {
                ++aside;
                EXPECT_EQ(read_text(e.path()), c.content);
            }
            // The submissions file held a proper list, so it is overwritten without a copy being
            // kept.
            EXPECT_EQ(name.rfind("submissions.json.corrupt-", 0), std::string::npos);
        }
        // Exactly one copy with the original bytes: the damaged content must survive the save that
        // replaces it.
        EXPECT_EQ(aside, 1);
    }
}

TEST_F(TeacherDataCacheTest, UpdateIsSeenAtOnceAndWrittenByTheNextPass) {
    TeacherDataCache cache(paths_);
    Json data = cache.get_teacher_data("li");
    data["assignments"].push_back({{"id", "a1"}});
    // The copy is the caller's: nothing reaches the cache before the update.
    EXPECT_EQ(cache.get_teacher_data("li")["assignments"], Json::array());
    cache.update_teacher_data("li", data);
    EXPECT_EQ(cache.get_teacher_data("li"), data);
    EXPECT_TRUE(cache.is_modified("li"));
    // An update changes memory and sets the flag but does not write. The file still holds the
    // empty list from the first load until a pass runs.
    EXPECT_EQ(assignments_on_disk("li"), Json::array());

    printed();
    cache.auto_save_pass();
    EXPECT_EQ(assignments_on_disk("li"), data["assignments"]);
    // The flag is cleared by a successful write, which is what keeps the next pass silent.
    EXPECT_FALSE(cache.is_modified("li"));
    EXPECT_NE(printed().find("🔄 教师 li 自动保存完成"), std::string::npos);

    // Nothing modified: a pass writes and prints nothing.
    cache.auto_save_pass();
    EXPECT_EQ(printed(), "");
}

TEST_F(TeacherDataCacheTest, FailedSaveIsRetriedUntilItSucceeds) {
    TeacherDataCache cache(paths_);
    // Loading first creates the folder and the file, so the test can then swap the file for a
    // directory.
    cache.get_teacher_data("li");
    // A folder in place of the file makes the rename fail, also for root.
    const auto file = get_teacher_data_file(paths_, "li", "assignments");
    stdfs::remove(file);
    // The child makes the directory non-empty, so a rename cannot replace it the way it might
    // replace an empty one.
    stdfs::create_directories(file / "blocker");
    cache.update_teacher_data("li", with_assignments(Json::array({"x"})));
    printed();
    // Two passes show that the flag outlives a failure: if the first pass had cleared it, the
    // second would skip the teacher and print nothing.
    for (int pass = 0; pass < 2; ++pass) {
        cache.auto_save_pass();
        EXPECT_TRUE(cache.is_modified("li"));
        const std::string out = printed();
        EXPECT_NE(out.find("❌ 保存教师 li 数据到磁盘失败: "), std::string::npos);
        EXPECT_NE(out.find("❌ 教师 li 自动保存失败"), std::string::npos);
    }
    EXPECT_FALSE(cache.manual_save_teacher("li"));
    EXPECT_NE(printed().find("❌ 教师 li 手动保存失败"), std::string::npos);
    EXPECT_TRUE(cache.is_modified("li"));

    // remove_all is needed because the directory has a child. With the obstacle gone, the next
    // pass writes the pending data without a further update.
    stdfs::remove_all(file);
    cache.auto_save_pass();
    EXPECT_FALSE(cache.is_modified("li"));
    EXPECT_EQ(assignments_on_disk("li"), Json::array({"x"}));
}

TEST_F(TeacherDataCacheTest, ManualSaveOfAnUncachedTeacherFails) {
    TeacherDataCache cache(paths_);
    EXPECT_FALSE(cache.manual_save_teacher("ghost"));
    EXPECT_NE(printed().find("❌ 教师 ghost 没有数据可保存"), std::string::npos);
    // Asking to save an unknown teacher must not load it as a side effect, since a first load
    // would create the folder.
    EXPECT_FALSE(stdfs::exists(get_teacher_data_dir(paths_, "ghost")));
}

TEST_F(TeacherDataCacheTest, ShutdownWritesEveryModifiedTeacher) {
    TeacherDataCache cache(paths_);
    // Neither teacher was read before, so this also shows that an update works without an earlier
    // get_teacher_data.
    cache.update_teacher_data("a", with_assignments(Json::array({1})));
    cache.update_teacher_data("b", with_assignments(Json::array({2})));
    // This teacher is loaded but unchanged, so it is cached without being due for a write.
    cache.get_teacher_data("c");
    EXPECT_TRUE(cache.save_all_modified());
    EXPECT_EQ(assignments_on_disk("a"), Json::array({1}));
    EXPECT_EQ(assignments_on_disk("b"), Json::array({2}));
    EXPECT_FALSE(cache.is_modified("a"));
}

TEST_F(TeacherDataCacheTest, ConcurrentUpdatesAndSavesEndWithTheLatestDataOnDisk) {
    TeacherDataCache cache(paths_);
    cache.get_teacher_data("li");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 25; ++i) {
                // Each update replaces the whole list with the pair [t, i], so a result mixed from
                // two updates would be visible.
                cache.update_teacher_data("li", with_assignments(Json::array({t, i})));
                // Odd turns save by hand and even turns run the automatic pass, so both ways of
                // writing compete for the same file.
                if (i % 2)
                    cache.manual_save_teacher("li");
                else
                    cache.auto_save_pass();
            }
        });
    }
    for (auto& th : threads) th.join();
    // An update may arrive while a save is under way. Its flag must stay set then, or this last
    // pass would skip the teacher and leave older data on disk than in memory.
    cache.auto_save_pass();
    EXPECT_EQ(assignments_on_disk("li"), cache.get_teacher_data("li")["assignments"]);
    EXPECT_FALSE(cache.is_modified("li"));
}

TEST_F(TeacherDataCacheTest, ImportAndExport) {
    TeacherDataCache cache(paths_);
    const auto backup = dir_ / "in.json";
    struct Case {
        const char* content;
        bool ok;
        const char* message;
    };
    // The cases run in order against one teacher, and the checks after the loop depend on the last
    // one. Valid JSON that is not an object and text that is not JSON get different messages;
    // unknown keys are accepted, and missing lists are filled in as empty.
    const Case cases[] = {
        {"[1]", false, "导入的数据格式不正确"},
        {"{not json", false, "备份文件格式错误"},
        {R"({"assignments": [{"id": 9}], "extra": true})", true, "数据导入成功"},
        {"{}", true, "数据导入成功"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        write_text(backup, c.content);
        auto [ok, message] = cache.import_teacher_data("li", backup);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(message, c.message);
    }
    // The last import ({}) stored two empty lists, on disk as well.
    EXPECT_EQ(cache.get_teacher_data("li"), get_empty_teacher_data());
    EXPECT_EQ(assignments_on_disk("li"), Json::array());

    auto missing = cache.import_teacher_data("li", dir_ / "nope.json");
    EXPECT_FALSE(missing.first);
    // Only the prefix is compared, because the rest depends on the reason for the failure.
    EXPECT_EQ(missing.second.rfind("导入失败: ", 0), 0u);

    // No save is requested before the export, yet the exported file must contain this list:
    // pending changes belong in a backup.
    cache.update_teacher_data("li", with_assignments(Json::array({"kept"})));
    auto [ok, path] = cache.export_teacher_data("li");
    ASSERT_TRUE(ok) << path;
    // The path comes back as a UTF-8 string. u8path reads it as such on each platform, while a
    // plain path constructor would use the native encoding on Windows.
    const stdfs::path file = stdfs::u8path(path);
    EXPECT_EQ(file.parent_path(), paths_.data_folder());
    EXPECT_EQ(file.filename().string().rfind("backup_li_", 0), 0u);
    EXPECT_EQ(Json::parse(read_text(file))["assignments"], Json::array({"kept"}));
}

}  // namespace
}  // namespace tv::data

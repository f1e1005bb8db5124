// Task metadata and the discovery of public and student-accessible folders.
#include "data_manager/task_meta.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "data_test_support.hpp"

namespace tv::data {
namespace {
namespace stdfs = std::filesystem;

class TaskMetaTest : public testing::ProgramFolderTest {
  protected:
    // Creates a folder below the template folder, parents included. With an empty meta no
    // .task.json is written, which gives a folder without metadata; otherwise the text is stored
    // as it is, so tests can pass broken JSON.
    void folder(const std::string& rel, const std::string& meta = "") {
        stdfs::create_directories(paths_.template_folder() / rel);
        if (!meta.empty()) write_text(paths_.template_folder() / rel / ".task.json", meta);
    }
};

TEST_F(TaskMetaTest, PublicTasksAreFirstLevelFoldersWithPublicSet) {
    folder("li/quiz", R"({"public": true, "description": "x"})");
    // The second-level folder is marked public as well, yet it must not be listed: only
    // teacher/task pairs count as tasks.
    folder("li/quiz/deep", R"({"public": true})");
    folder("li/draft", R"({"public": false})");
    folder("li/plain");
    folder("wang/game", R"({"public": "false"})");  // a non-empty text counts as set
    // A plain file beside the task folders must be passed over and not taken for a task.
    write_text(paths_.template_folder() / "li" / "student.json", "[]");
    TaskMetaStore store(paths_);
    const Json tasks = store.get_public_tasks();
    // Of the five folders only li/quiz and wang/game qualify. ASSERT stops the test here, because
    // the lines below index into the list.
    ASSERT_EQ(tasks.size(), 2u) << tasks.dump();
    // Comparing the dumped text fixes the order of the keys and the form of the URL, which is
    // built from the teacher and folder names.
    EXPECT_EQ(tasks[0].dump(),
              R"({"teacher":"li","taskName":"quiz","url":"/我的课件/li/quiz/index.html"})");
    EXPECT_EQ(tasks[1]["taskName"], "game");
    const Json folders = store.get_all_public_folders();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0]["path"], "li/quiz");
    EXPECT_EQ(folders[0]["meta"]["description"], "x");
}

TEST_F(TaskMetaTest, StudentAccessFollowsEitherStudentFlagOnFirstLevelFolders) {
    folder("li/a", R"({"allowGlobalStudents": true})");
    // The flag is the number 1 and not true: as with "public", a value that counts as set is
    // enough.
    folder("li/b", R"({"allowPrivateStudents": 1})");
    folder("li/c", R"({"public": true})");
    // Unreadable metadata must behave like no access and must not break the listing of the other
    // folders.
    folder("li/d", "not json");
    folder("li/e");
    TaskMetaStore store(paths_);
    const Json list = store.get_student_accessible_folders("li", "s1");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["folderName"], "a");
    EXPECT_EQ(list[1]["folderName"], "b");
    EXPECT_TRUE(store.check_student_folder_access("li", "a"));
    // Access depends on the folder's flags here: an arbitrary student id gets the same answer as
    // leaving the id out.
    EXPECT_TRUE(store.check_student_folder_access("li", "b", "anyone"));
    // The first three exist but carry no student flag or no usable metadata. The rest are missing
    // or are not plain folder names; "a/.." would resolve to the teacher's own folder if it were
    // joined to the path unchecked.
    for (const char* f : {"c", "d", "e", "missing", "..", "a/..", ""})
        EXPECT_FALSE(store.check_student_folder_access("li", f)) << f;
    EXPECT_EQ(store.get_student_accessible_folders("nobody"), Json::array());
    EXPECT_EQ(store.get_student_accessible_folders("../li"), Json::array());
}

TEST_F(TaskMetaTest, LoadAndSaveRefuseNamesThatAreNotOneSegment) {
    folder("li/quiz", R"({"public": true})");
    TaskMetaStore store(paths_);
    EXPECT_EQ(store.load_task_meta("li", "quiz")["public"], true);
    // Each of these is empty, a dot name, or contains a separator or a colon. The backslash and
    // "c:" matter because Windows reads them as a separator and a drive. The rule applies to the
    // teacher name as well as to the task name, as the last check in the loop shows.
    for (const char* bad : {"", ".", "..", "quiz/..", "a\\b", "c:"}) {
        SCOPED_TRACE(bad);
        // A refused load gives an empty object, so callers can look up keys in the result without
        // a special case.
        EXPECT_EQ(store.load_task_meta("li", bad), Json::object());
        EXPECT_FALSE(store.save_task_meta("li", bad, Json::object()));
        EXPECT_EQ(store.load_task_meta(bad, "quiz"), Json::object());
    }
}

TEST_F(TaskMetaTest, SaveNeverCreatesTheFolder) {
    TaskMetaStore store(paths_);
    // Saving metadata for a folder that does not exist must fail. Creating it would make a task
    // appear that has no content.
    EXPECT_FALSE(store.save_task_meta("li", "ghost", {{"public", true}}));
    EXPECT_NE(printed().find("❌ 保存任务元数据失败：任务文件夹 "), std::string::npos);
    EXPECT_FALSE(stdfs::exists(paths_.template_folder() / "li" / "ghost"));
    folder("li/quiz");
    EXPECT_TRUE(store.save_task_meta("li", "quiz", {{"public", true}, {"标题", "测验"}}));
    EXPECT_EQ(read_text(store.get_task_meta_path("li", "quiz")),
              "{\n  \"public\": true,\n  \"标题\": \"测验\"\n}");
}

TEST_F(TaskMetaTest, ConcurrentUpdatesOfOneFolderAllSurvive) {
    folder("li/quiz", R"({"keep": 1})");
    TaskMetaStore store(paths_);
    const stdfs::path dir = paths_.template_folder() / "li" / "quiz";
    std::vector<std::thread> threads;
    // Eight threads add 20 keys each to the same file. An update has to read, change and write the
    // file as one step, or one thread would write back a copy that lacks another's keys.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i)
                EXPECT_TRUE(store.update_folder_meta(
                    dir, [&](Json& meta) { meta["k" + std::to_string(t * 100 + i)] = i; }));
        });
    }
    for (auto& th : threads) th.join();
    const Json meta = read_meta_file(dir);
    // 8 times 20 new keys plus the original "keep" make 161. The file is read directly, so this
    // counts what reached the disk.
    EXPECT_EQ(meta.size(), 8u * 20u + 1u);
    EXPECT_EQ(meta["keep"], 1);
}

}  // namespace
}  // namespace tv::data

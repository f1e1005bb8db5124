// Bringing the data store up, its background passes, and the orderly shutdown.
#include "data_manager/data_store.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <thread>

#include "data_manager/teacher_data_writer.hpp"
#include "data_test_support.hpp"

namespace tv::data {
namespace {
using namespace std::chrono_literals;

class DataStoreTest : public testing::ProgramFolderTest {};

// Each search starts where the previous text was found, so the lines must appear in this order and
// not merely be present.
TEST_F(DataStoreTest, InitializePrintsItsLinesAndStartsBothThreads) {
    DataStore store(paths_);
    ASSERT_TRUE(initialize_data(store));
    const std::string out = printed();
    std::size_t at = 0;
    for (const char* text :
         {"🚀 初始化数据系统...", "✅ 账号数据已加载: 1 位教师, 0 名学生, 0 个班级",
          "✅ 共享数据已加载: 1 个提示词模板", "🔄 自动保存线程已启动 (每1分钟检查一次)",
          "🧹 短信数据清理线程已启动 (每5分钟检查一次)",
          "✅ 数据系统初始化完成"}) {
        const auto found = out.find(text, at);
        ASSERT_NE(found, std::string::npos) << text << "\n" << out;
        at = found;
    }
    // The program folder started empty, so initialization itself must have written this file.
    EXPECT_TRUE(std::filesystem::is_regular_file(paths_.shared_data_dir() / "page_templates.json"));
}

// The first store lives in its own block, so it is shut down and destroyed before a second one
// opens the same folder.
TEST_F(DataStoreTest, TheFirstStartNamesTheDefaultAccountOnce) {
    {
        DataStore store(paths_);
        ASSERT_TRUE(initialize_data(store));
        const std::string out = printed();
        for (const char* text : {"👋 首次启动：已创建默认教师账号", "   用户名: teach",
                                 "   初始密码: 860297", "首次登录后会要求修改密码"})
            EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
        store.shutdown();
    }
    // The account store exists now: nothing more is said.
    DataStore again(paths_);
    ASSERT_TRUE(initialize_data(again));
    // The printed() call above emptied the log, so this sees the output of the second start only.
    EXPECT_EQ(printed().find("首次启动"), std::string::npos);
    again.shutdown();
}

// The variable is set only while the store is constructed, so its value has to be read then and
// not in initialize_data. Unsetting it at once keeps it from reaching the other tests in this
// process.
TEST_F(DataStoreTest, APasswordSetByTheSchoolIsNeverPrinted) {
    ::setenv("DEFAULT_INITIAL_PASSWORD", "school-secret-77", 1);
    DataStore store(paths_);
    ::unsetenv("DEFAULT_INITIAL_PASSWORD");
    ASSERT_TRUE(initialize_data(store));
    const std::string out = printed();
    EXPECT_NE(out.find("   初始密码: 环境变量 DEFAULT_INITIAL_PASSWORD 设定的密码"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("school-secret-77"), std::string::npos);
    store.shutdown();
}

TEST_F(DataStoreTest, UnloadableAccountsAreFatal) {
    write_text(paths_.data_folder() / "accounts.json", "{broken");
    DataStore store(paths_);
    // The failure comes back as false, and ending the program is left to the caller.
    EXPECT_FALSE(initialize_data(store));
    EXPECT_NE(
        printed().find("❌ 致命错误: 无法加载 accounts.json，程序将退出。请检查文件或修复后重试。"),
        std::string::npos);
}

// The clock stands at 1000 and the code expired at 10, so the first clean-up pass can remove it.
// The intervals of 20 ms replace the minutes used in normal running.
TEST_F(DataStoreTest, BackgroundPassesRunAndShutdownWritesWhatIsLeft) {
    const ManualClock clock(1000.0);
    DataStore store(paths_, clock);
    store.codes.put_sms_code("13800000000", {"123456", "li", 10});
    store.teachers.update_teacher_data("li",
                                       Json::parse(R"({"assignments": [1], "submissions": []})"));
    store.start_sms_cleanup(20ms);
    store.start_auto_save(20ms);
    const auto file = get_teacher_data_file(paths_, "li", "assignments");
    // Polls for at most 200 times 10 ms, about two seconds, and stops as soon as both passes have
    // done their work. A single fixed sleep would be slower or would fail on a busy machine.
    for (int i = 0; i < 200 && (store.codes.sms_code_count() || !std::filesystem::exists(file));
         ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(store.codes.sms_code_count(), 0u);
    EXPECT_EQ(Json::parse(read_text(file)), Json::array({1}));

    // After the threads stop, a change is written by the shutdown alone.
    store.teachers.update_teacher_data("li",
                                       Json::parse(R"({"assignments": [2], "submissions": []})"));
    store.shutdown();
    EXPECT_EQ(Json::parse(read_text(file)), Json::array({2}));
    // Once its data is written, the teacher no longer counts as changed.
    EXPECT_FALSE(store.teachers.is_modified("li"));
}

}  // namespace
}  // namespace tv::data

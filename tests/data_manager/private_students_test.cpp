// The private students file: loading rules, atomic saves, an unreadable file kept aside, and
// concurrent load-change-save steps that must all survive.
#include "data_manager/private_students.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "data_test_support.hpp"

namespace tv::data {
namespace {
namespace stdfs = std::filesystem;

// Each teacher has a folder of their own under the template folder, with the list in student.json.
// The helpers build these paths independently of the store, so the tests also fix where the files
// lie.
class PrivateStudentStoreTest : public testing::ProgramFolderTest {
  protected:
    stdfs::path file(const std::string& teacher) {
        return paths_.template_folder() / teacher / "student.json";
    }
    // Finds the copies by the start of their name, as the rest isn't fixed. The teacher's folder
    // must exist, or the directory iterator throws.
    std::vector<stdfs::path> aside_copies(const std::string& teacher) {
        std::vector<stdfs::path> out;
        for (const auto& e : stdfs::directory_iterator(paths_.template_folder() / teacher))
            if (e.path().filename().string().starts_with("student.json.corrupt-"))
                out.push_back(e.path());
        return out;
    }
};

TEST_F(PrivateStudentStoreTest, MissingFileIsEmptyAndFirstSaveCreatesIt) {
    PrivateStudentStore store(paths_);
    EXPECT_EQ(store.load_private_students("li"), Json::array());
    // Nothing has made the folder for "li" yet, so the save has to create it along with the file.
    EXPECT_TRUE(store.save_private_students("li", Json::array({{{"id", "1"}}})));
    EXPECT_EQ(Json::parse(read_text(file("li"))), Json::array({{{"id", "1"}}}));
    EXPECT_EQ(store.load_private_students("li").size(), 1u);
}

// Both files load as an empty list, but only text that can't be parsed prints an error; valid JSON
// of the wrong type is silent.
TEST_F(PrivateStudentStoreTest, ObjectLoadsEmptyQuietlyBrokenJsonPrints) {
    PrivateStudentStore store(paths_);
    write_text(file("a"), R"({"id": "1"})");
    EXPECT_EQ(store.load_private_students("a"), Json::array());
    EXPECT_EQ(printed(), "");
    write_text(file("b"), "[{\"id\": ");
    EXPECT_EQ(store.load_private_students("b"), Json::array());
    EXPECT_NE(printed().find("❌ 加载私有学生失败: "), std::string::npos);
}

// The teacher's name becomes a folder name, so it must be a single path segment. An empty name or
// "." would otherwise lead to a student.json directly in the template folder, which the last check
// rules out.
TEST_F(PrivateStudentStoreTest, NamesThatAreNotOneSegmentHaveNoList) {
    PrivateStudentStore store(paths_);
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "c:"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(store.load_private_students(bad), Json::array());
        EXPECT_EQ(store.modify(bad, [](Json&) { return true; }), ListChange::invalid_teacher);
        EXPECT_FALSE(store.save_private_students(bad, Json::array()));
    }
    EXPECT_FALSE(stdfs::exists(paths_.template_folder() / "student.json"));
}

// Neither content can be used as a list, so the change starts from an empty one and the saved file
// holds only "9". Without the copy, whose bytes must equal the old file, that write would lose the
// earlier data.
TEST_F(PrivateStudentStoreTest, UnreadableFileIsKeptAsideBeforeTheFirstWrite) {
    PrivateStudentStore store(paths_);
    const std::string broken = "[{\"id\": \"1\", \"name\": \"张三\"},";
    for (const std::string& content : {broken, std::string(R"({"students": []})")}) {
        SCOPED_TRACE(content);
        const std::string teacher = content == broken ? "t1" : "t2";
        write_text(file(teacher), content);
        printed();
        const auto change = store.modify(teacher, [](Json& list) {
            list.push_back({{"id", "9"}});
            return true;
        });
        EXPECT_EQ(change, ListChange::saved);
        const auto copies = aside_copies(teacher);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(read_text(copies[0]), content);
        EXPECT_NE(printed().find("⚠️ 无法读取的数据文件已另存为: "),
                  std::string::npos);
        EXPECT_EQ(Json::parse(read_text(file(teacher))), Json::array({{{"id", "9"}}}));
    }
}

// The callback's result decides whether anything is saved: false leaves the file alone, true
// writes it. A file that already holds a list needs no copy first.
TEST_F(PrivateStudentStoreTest, ReadableFileIsNotCopiedAndUnchangedListIsNotWritten) {
    PrivateStudentStore store(paths_);
    write_text(file("li"), "[]");
    EXPECT_EQ(store.modify("li", [](Json&) { return false; }), ListChange::unchanged);
    EXPECT_EQ(read_text(file("li")), "[]");
    EXPECT_EQ(store.modify("li", [](Json& l) { return l.push_back(1), true; }), ListChange::saved);
    EXPECT_TRUE(aside_copies("li").empty());
}

// Loading, changing and saving must be one step for each call. If two threads started from the
// same list, the later save would erase the other's entry and leave fewer than 8 * 25 = 200.
TEST_F(PrivateStudentStoreTest, ConcurrentChangesAllSurvive) {
    PrivateStudentStore store(paths_);
    constexpr int kThreads = 8, kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const auto change = store.modify("li", [&](Json& list) {
                    list.push_back({{"id", std::to_string(t * 1000 + i)}});
                    return true;
                });
                EXPECT_EQ(change, ListChange::saved);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(store.load_private_students("li").size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace tv::data

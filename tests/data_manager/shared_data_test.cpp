// The shared template lists: defaults, loading, write-through, and the failed-load rule.
#include "data_manager/shared_data.hpp"

#include <gtest/gtest.h>

#include "data_test_support.hpp"

namespace tv::data {
namespace {
namespace stdfs = std::filesystem;

class SharedDataTest : public testing::ProgramFolderTest {};

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : object.items()) keys.push_back(k);
    return keys;
}

TEST(SharedDefaults, FieldsInTheirOrder) {
    const Json d = get_empty_shared_data();
    EXPECT_EQ(keys_of(d), (std::vector<std::string>{"promptTemplates", "interactiveTemplates",
                                                    "assignmentTemplates", "pageTemplates"}));
    EXPECT_EQ(keys_of(d["promptTemplates"][0]),
              (std::vector<std::string>{"id", "name", "content", "type", "subject", "difficulty",
                                        "creator", "createdAt"}));
    EXPECT_EQ(keys_of(d["assignmentTemplates"][0]),
              (std::vector<std::string>{"id", "name", "description", "content", "subject",
                                        "difficulty", "questionTypes", "estimatedTime", "creator",
                                        "createdAt", "updatedAt"}));
    EXPECT_EQ(keys_of(d["pageTemplates"][0]),
              (std::vector<std::string>{"id", "name", "subject", "difficulty", "description",
                                        "content", "category"}));
    EXPECT_EQ(d["pageTemplates"][0]["name"], "单选题练习");
    EXPECT_EQ(d["promptTemplates"][0]["content"].get<std::string>().find("5. 分值设置为15-20分"),
              d["promptTemplates"][0]["content"].get<std::string>().size() -
                  std::string("5. 分值设置为15-20分").size());
}

TEST_F(SharedDataTest, MissingFileIsCreatedWithItsDefaultOthersKept) {
    const Json prompts = Json::parse(R"([{"id": "mine"}, {"id": "two"}])");
    for (const char* f : {"prompt_templates", "interactive_templates", "assignment_templates"})
        write_text(get_shared_data_file(paths_, f), prompts.dump());
    SharedDataStore store(paths_);
    const Json data = store.get_shared_data();
    EXPECT_EQ(data["promptTemplates"], prompts);
    EXPECT_EQ(data["pageTemplates"].size(), 1u);
    const Json page_file = Json::parse(read_text(get_shared_data_file(paths_, "page_templates")));
    EXPECT_EQ(page_file[0]["name"], "单选题练习");
    EXPECT_EQ(Json::parse(read_text(get_shared_data_file(paths_, "prompt_templates"))), prompts);
    EXPECT_NE(printed().find("✅ 共享数据已加载到内存，包含 pageTemplates: 1 个"),
              std::string::npos);
    EXPECT_FALSE(store.load_failed());
}

TEST_F(SharedDataTest, UpdateWritesAllFourFiles) {
    SharedDataStore store(paths_);
    Json data = store.get_shared_data();
    data["pageTemplates"].push_back({{"id", "new"}});
    store.update_shared_data(data);
    EXPECT_EQ(store.get_shared_data(), data);
    EXPECT_EQ(Json::parse(read_text(get_shared_data_file(paths_, "page_templates"))).size(), 2u);
    EXPECT_NE(printed().find("💾 共享数据已成功保存到磁盘"), std::string::npos);

    // A missing key fails the write after the files before it were written.
    Json partial = data;
    partial.erase("assignmentTemplates");
    partial["promptTemplates"] = Json::array();
    EXPECT_FALSE(store.save_shared_data_to_disk(partial));
    EXPECT_NE(printed().find("❌ 保存共享数据到磁盘失败: "), std::string::npos);
    EXPECT_EQ(read_text(get_shared_data_file(paths_, "prompt_templates")), "[]");
}

TEST_F(SharedDataTest, AfterAFailedLoadUpdatesLeaveTheFilesAlone) {
    const std::string good = R"([{"id": "keep me"}])";
    write_text(get_shared_data_file(paths_, "prompt_templates"), good);
    write_text(get_shared_data_file(paths_, "page_templates"), "{broken");
    SharedDataStore store(paths_);
    const Json data = store.get_shared_data();
    EXPECT_TRUE(store.load_failed());
    EXPECT_EQ(data["promptTemplates"][0]["id"], "chinese_reading");
    EXPECT_NE(printed().find("❌ 加载共享数据失败: "), std::string::npos);

    Json changed = data;
    changed["pageTemplates"] = Json::array();
    store.update_shared_data(changed);
    EXPECT_EQ(store.get_shared_data(), changed);
    EXPECT_EQ(read_text(get_shared_data_file(paths_, "prompt_templates")), good);
    EXPECT_EQ(read_text(get_shared_data_file(paths_, "page_templates")), "{broken");
}

}  // namespace
}  // namespace tv::data

// The shared template lists: defaults, loading, write-through, and the failed-load rule.
#include "data_manager/shared_data.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "data_test_support.hpp"

namespace tv::data {
namespace {
namespace stdfs = std::filesystem;

class SharedDataTest : public testing::ProgramFolderTest {};

// items() walks the object in its own iteration order, so comparing the returned vector with a
// literal one checks the order of the keys and not just their presence.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : object.items()) keys.push_back(k);
    return keys;
}

TEST(SharedDefaults, FieldsInTheirOrder) {
    const Json d = get_empty_shared_data();
    // The order matters beyond looks: a later test relies on the prompt list being written before
    // the assignment list when all the lists are saved.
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
    // This is an ends-with check: the first match must start exactly one phrase length before the
    // end of the text. Both sides count bytes, so the Chinese characters do not disturb the sum. A
    // missing phrase gives npos and fails.
    EXPECT_EQ(d["promptTemplates"][0]["content"].get<std::string>().find("5. 分值设置为15-20分"),
              d["promptTemplates"][0]["content"].get<std::string>().size() -
                  std::string("5. 分值设置为15-20分").size());
}

TEST_F(SharedDataTest, MissingFileIsCreatedWithItsDefaultOthersKept) {
    // Three of the four files are written in advance with a list of two entries, which cannot be
    // confused with a default list of one. Only page_templates is missing, so only that list
    // should come from the defaults.
    const Json prompts = Json::parse(R"([{"id": "mine"}, {"id": "two"}])");
    for (const char* f : {"prompt_templates", "interactive_templates", "assignment_templates"})
        write_text(get_shared_data_file(paths_, f), prompts.dump());
    SharedDataStore store(paths_);
    const Json data = store.get_shared_data();
    EXPECT_EQ(data["promptTemplates"], prompts);
    EXPECT_EQ(data["pageTemplates"].size(), 1u);
    const Json page_file = Json::parse(read_text(get_shared_data_file(paths_, "page_templates")));
    EXPECT_EQ(page_file[0]["name"], "单选题练习");
    // The file that was there must still hold the caller's two entries: filling in the missing
    // list must not rewrite its neighbours.
    EXPECT_EQ(Json::parse(read_text(get_shared_data_file(paths_, "prompt_templates"))), prompts);
    EXPECT_NE(printed().find("✅ 共享数据已加载到内存，包含 pageTemplates: 1 个"),
              std::string::npos);
    // A missing file is a normal first start and not a failed load, so later updates may still
    // write to disk.
    EXPECT_FALSE(store.load_failed());
}

TEST_F(SharedDataTest, UpdateWritesAllFourFiles) {
    SharedDataStore store(paths_);
    Json data = store.get_shared_data();
    data["pageTemplates"].push_back({{"id", "new"}});
    store.update_shared_data(data);
    EXPECT_EQ(store.get_shared_data(), data);
    // One default entry plus the pushed one makes 2, read from the file to show that the update
    // went through to disk and not only to memory.
    EXPECT_EQ(Json::parse(read_text(get_shared_data_file(paths_, "page_templates"))).size(), 2u);
    EXPECT_NE(printed().find("💾 共享数据已成功保存到磁盘"), std::string::npos);

    // A missing key fails the write after the files before it were written.
    Json partial = data;
    partial.erase("assignmentTemplates");
    // The prompt list is emptied so that its file shows how far the write got: "[]" on disk means
    // it was written before the missing assignment list stopped the save. The four files are
    // therefore not replaced as one unit.
    partial["promptTemplates"] = Json::array();
    EXPECT_FALSE(store.save_shared_data_to_disk(partial));
    EXPECT_NE(printed().find("❌ 保存共享数据到磁盘失败: "), std::string::npos);
    EXPECT_EQ(read_text(get_shared_data_file(paths_, "prompt_templates")), "[]");
}

TEST_F(SharedDataTest, AfterAFailedLoadUpdatesLeaveTheFilesAlone) {
    const std::string good = R"([{"id": "keep me"}])";
    write_text(get_shared_data_file(paths_, "prompt_templates"), good);
    // One valid file and one that does not parse: the load as a whole counts as failed, even
    // though the prompt file could be read.
    write_text(get_shared_data_file(paths_, "page_templates"), "{broken");
    SharedDataStore store(paths_);
    const Json data = store.get_shared_data();
    EXPECT_TRUE(store.load_failed());
    // The first prompt is the default one and not "keep me", so a failed load falls back to
    // defaults for the readable lists too. Writing that state back would destroy the good file,
    // which is why the updates below must stay off the disk.
    EXPECT_EQ(data["promptTemplates"][0]["id"], "chinese_reading");
    EXPECT_NE(printed().find("❌ 加载共享数据失败: "), std::string::npos);

    Json changed = data;
    changed["pageTemplates"] = Json::array();
    store.update_shared_data(changed);
    // Memory still takes the update, so readers see the new data while both files keep their old
    // bytes.
    EXPECT_EQ(store.get_shared_data(), changed);
    EXPECT_EQ(read_text(get_shared_data_file(paths_, "prompt_templates")), good);
    EXPECT_EQ(read_text(get_shared_data_file(paths_, "page_templates")), "{broken");
}

// Concurrent changes to two lists, and to one list, all survive in memory and on disk: a
// change reads, changes and stores its list as one step, and only that list's file is written.
TEST_F(SharedDataTest, ConcurrentListChangesAllSurvive) {
    SharedDataStore store(paths_);
    (void)store.get_shared_data();
    constexpr int kPerThread = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Threads 0 and 2 share one list, threads 1 and 3 the other. This covers both contention
        // inside a list and changes to different lists at the same time.
        const char* key = t % 2 == 0 ? "pageTemplates" : "promptTemplates";
        // key and t are captured by value because they change or go out of scope with each turn of
        // the loop. The store is captured by reference and outlives the threads, which are joined
        // below.
        threads.emplace_back([&store, key, t] {
            for (int i = 0; i < kPerThread; ++i)
                EXPECT_TRUE(store.change_list(key, [&](Json& list) {
                    // The thread number and the counter together make each id distinct, for
                    // example "3-24".
                    list.push_back({{"id", std::to_string(t) + "-" + std::to_string(i)}});
                    return true;
                }));
        });
    }
    for (auto& th : threads) th.join();
    const Json data = store.get_shared_data();
    // One default entry plus two threads of 25 gives 51. A change that read the list before
    // another had stored its own would leave fewer.
    EXPECT_EQ(data["pageTemplates"].size(), 1u + 2 * kPerThread);
    EXPECT_EQ(data["promptTemplates"].size(), 1u + 2 * kPerThread);
    // Comparing the file with memory also catches a stale write, where an older copy of the list
    // lands on disk after a newer one.
    EXPECT_EQ(Json::parse(read_text(get_shared_data_file(paths_, "page_templates"))),
              data["pageTemplates"]);
    EXPECT_EQ(Json::parse(read_text(get_shared_data_file(paths_, "prompt_templates"))),
              data["promptTemplates"]);
}

TEST_F(SharedDataTest, AnUnchangedListWritesNothing) {
    SharedDataStore store(paths_);
    (void)store.get_shared_data();
    const auto file = get_shared_data_file(paths_, "page_templates");
    // The file is altered behind the store's back after loading. The store's memory still holds
    // the default list, so a write of any kind would replace this text and show up.
    write_text(file, "[\"hand edited\"]");
    // printed() hands over the output so far and clears it, so the search for the save message
    // below sees only what change_list prints.
    printed();
    // The callback's return value tells the store whether the list changed. On false nothing is
    // written and change_list itself returns false.
    EXPECT_FALSE(store.change_list("pageTemplates", [](Json&) { return false; }));
    EXPECT_EQ(read_text(file), "[\"hand edited\"]");
    EXPECT_EQ(printed().find("💾"), std::string::npos);

    // A change writes its own file only.
    const auto prompts = get_shared_data_file(paths_, "prompt_templates");
    write_text(prompts, "[\"also hand edited\"]");
    EXPECT_TRUE(store.change_list("pageTemplates", [](Json& list) {
        // The callback may replace the whole list and not just edit it, since it receives a
        // reference to it.
        list = Json::array();
        return true;
    }));
    EXPECT_EQ(read_text(file), "[]");
    EXPECT_EQ(read_text(prompts), "[\"also hand edited\"]");
}

}  // namespace
}  // namespace tv::data

/*
 * Checks the function that writes one teacher's data straight to disk, with no cache in between.
 * The input object's keys decide which files in the teacher's folder are touched, and the printed
 * lines are compared along with the files. A failure comes back as false with a message and does
 * not escape as an exception.
 */
#include "data_manager/teacher_data_writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "data_manager/data_test_support.hpp"

namespace tv::data {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class TeacherDataWriterTest : public testing::ProgramFolderTest {};

TEST_F(TeacherDataWriterTest, WritesEachPresentKeyToItsFile) {
    // The list mixes an object and a bare number: the writer counts and stores the entries without
    // looking at their form, hence "2 条记录" below.
    const Json data = {{"assignments", Json::array({{{"id", "a1"}, {"title", "作业一"}}, 2})},
                       {"submissions", Json::array()}};
    ASSERT_TRUE(save_teacher_data_to_disk(paths_, "amy", data));

    const stdfs::path dir = paths_.data_folder() / "teacher_amy";
    EXPECT_EQ(get_teacher_data_dir(paths_, "amy"), dir);
    EXPECT_EQ(json::read_file(dir / "assignments.json"), data["assignments"]);
    EXPECT_EQ(json::read_file(dir / "submissions.json"), Json::array());
    // The raw text is searched, since parsing would hide whether the characters had been escaped.
    EXPECT_THAT(read_text(dir / "assignments.json"), HasSubstr("作业一"));
    EXPECT_EQ(printed(),
              "✅ 保存 assignments 数据: 2 条记录\n"
              "✅ 保存 submissions 数据: 0 条记录\n"
              "💾 教师 amy 数据已成功保存到磁盘\n");

    // Only the keys present are written; the other file keeps its content.
    ASSERT_TRUE(save_teacher_data_to_disk(paths_, "amy", {{"submissions", {1}}}));
    EXPECT_EQ(json::read_file(dir / "assignments.json"), data["assignments"]);
    EXPECT_EQ(json::read_file(dir / "submissions.json"), Json({1}));
    EXPECT_THAT(printed(), Not(HasSubstr("assignments")));
}

TEST_F(TeacherDataWriterTest, FailureIsPrintedAndReported) {
    // A file where the folder should be.
    write_text(paths_.data_folder() / "teacher_amy", "x");
    EXPECT_FALSE(save_teacher_data_to_disk(paths_, "amy", {{"assignments", Json::array()}}));
    EXPECT_THAT(printed(), HasSubstr("❌ 保存教师 amy 数据到磁盘失败: "));
}

}  // namespace
}  // namespace tv::data

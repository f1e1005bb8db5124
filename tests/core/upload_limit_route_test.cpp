// The workspace names the upload limit's value in its refusal; it learns it here, from the
// same setting the listeners use.
#include <gtest/gtest.h>

#include "support/server_fixture.hpp"

namespace tv::core {
namespace {

class UploadLimitRouteTest : public tv::testing::ServerFixture {};

TEST_F(UploadLimitRouteTest, AnswersTheListenersLimitToTeachers) {
    add_teacher("teach", "pw-teach-1");
    auto teacher = logged_in("teach", "pw-teach-1");
    auto r = teacher.get("/api/upload-limit");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json, Json({{"success", true}, {"max_upload_bytes", 1ull << 30}}));

    services_->max_upload_bytes = 1500;
    EXPECT_EQ(teacher.get("/api/upload-limit").json["max_upload_bytes"], 1500);

    EXPECT_EQ(browser().get("/api/upload-limit").status, 401);
}

}  // namespace
}  // namespace tv::core

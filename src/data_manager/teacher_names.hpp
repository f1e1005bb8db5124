#pragma once
// The display names of teachers, added to records that name a teacher by user name, so that
// students and guests read "老师：王老师" instead of an account name.
#include "common/json.hpp"
#include "data_manager/accounts.hpp"

namespace tv::data {

// Each object of `records` whose "teacher" is a known account gets "teacherName" (the
// account's display name, or its user name when it has none). Records of unknown teachers
// are left as they are; a store that cannot be read leaves every record as it is.
void add_teacher_names(AccountStore& accounts, Json& records);

}  // namespace tv::data

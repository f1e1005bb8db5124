#pragma once
// The texts that tie a published page to its activity: the JSON-like pair "activity_id":
// "<activity>", the path /我的课件/<teacher>/<activity>/ and hidden inputs named activity_id
// (and, in copied pages, teacher). These rewrites work on the page text with regular
// expressions, without parsing HTML or scripts. Names are matched literally and inserted
// literally, whatever characters they hold.
#include <string>
#include <string_view>

namespace tv::workspace {

// After the activity folder `old_name` of `teacher` got the name `new_name`: the old name in
// the three places becomes the new one; every other text stays (quiz10 is not quiz1).
std::string rewrite_renamed_activity(std::string_view page, std::string_view teacher,
                                     std::string_view old_name, std::string_view new_name);

// A page copied into `activity` of `teacher`: whatever teacher and activity the page named
// in the five places become these.
std::string adapt_copied_page(std::string_view page, std::string_view teacher,
                              std::string_view activity);

}  // namespace tv::workspace

#pragma once
// The page prompt: the text that wraps a teacher's request before it goes to the text model.
// It teaches the model this server's data API (submit, query, delete, file access) and how a
// page finds its teacher and activity from its own URL, so that a generated page works as
// soon as it is saved under 我的课件.
#include <string>
#include <string_view>

namespace tv::ai_services {

// The template page generation uses.
const std::string& get_internal_prompt_template();
// The template handed to outside tools; the same text.
const std::string& get_default_prompt_template();
// The same as get_default_prompt_template().
const std::string& load_prompt_template();

// Fills "{{prompt}}", "{{ref_content}}", "{{teacher}}" and "{{task}}" in that order, each
// step over the whole text (placeholders inside text put in by an earlier step are filled
// too). "{{activity_id}}" stays as it is.
std::string fill_prompt_template(std::string_view tmpl, std::string_view prompt,
                                 std::string_view ref_content, std::string_view teacher,
                                 std::string_view task);

}  // namespace tv::ai_services

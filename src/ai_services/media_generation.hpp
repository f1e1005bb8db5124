#pragma once
// Image and video generation for a teacher's pages: the request is checked, the provider of
// the image or video section makes the result, and it is stored in a folder of the teacher's
// courseware, where pages can use it at once.
#include "ai_services/ai_service.hpp"
#include "ai_services/page_generation.hpp"

namespace tv::ai_services {

// POST /api/ai/generate-image: {success, imageUrl, message}. Never throws.
Reply ai_generate_image(AiService& ai, const Caller& caller, const Json* body);
// POST /api/ai/generate-video: {success, folder, fileUrl, message}. Never throws.
Reply ai_generate_video(AiService& ai, const Caller& caller, const Json* body);

// The wished name through safe_filename(fallback) with `ext` appended unless its lower-case
// form already ends so: 海报 -> 海报.png, poster.PNG stays, a.jpg -> a.jpg.png.
std::string media_file_name(const std::string& wished, const char* fallback, const char* ext);

}  // namespace tv::ai_services

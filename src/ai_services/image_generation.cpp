/*
 * Gets a picture in two transfers: a JSON request to the provider, then a download from the
 * address in its answer. The checks run from transfer to status to JSON to address, and each
 * relies on the ones before it. The first failure is logged and ends the call with false.
 */
#include "ai_services/image_generation.hpp"

#include "ai_services/media_http.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace tv::ai_services {
namespace {

// The picture's download; logs its failure.
bool download_and_save_image(const std::string& url, const std::filesystem::path& dest,
                             const MediaSettings& settings) {
    log::line("📥 下载图片");
    const Downloaded d =
        download_result(url, dest, settings.image_download, settings.image_max_bytes);
    if (d.ok) return true;
    // Without an error text, the HTTP status is what is left to explain the failure.
    if (d.error.empty())
        log::line("[ERR] 下载图片失败: HTTP " + std::to_string(d.status));
    else
        log::line("[ERR] 下载和保存图片失败: " + d.error);
    return false;
}

}  // namespace

bool generate_image_with_qwen(const std::string& prompt, const std::string& model,
                              const std::string& base_url, const std::string& api_key,
                              const std::filesystem::path& dest, const MediaSettings& settings) {
    log::line("使用" + model + "模型生成图片");
    log::line("[LAUNCH] 发送图片生成请求到模型：" + model);
    auto session = create_ai_analyzer();
    if (!session) {
        log::line("[ERR] 调用图片生成 API 失败：无法创建 AI 会话");
        return false;
    }
    const std::string body =
        json::dump(Json{{"model", model}, {"prompt", prompt}, {"n", 1}, {"size", "1024x1024"}}, -1);
    HttpTimeouts timeouts;
    // The total limit equals the connect and idle limits, so the whole call, not each phase of it,
    // has to fit into image_call.
    timeouts.connect = settings.image_call;
    timeouts.idle = settings.image_call;
    timeouts.total = settings.image_call;
    // 16 MiB (16 * 1,048,576 bytes) bounds the JSON answer only; the picture has its own limit,
    // image_max_bytes.
    timeouts.max_bytes = 16u << 20;
    const ProviderAnswer a =
        call_provider(*session, base_url + "/images/generations", api_key, &body, timeouts);
    if (!a.transfer.ok) {
        log::line("[ERR] 调用图片生成 API 失败：" + a.transfer.error);
        return false;
    }
    log::line("[RESP] 图片生成 API 响应状态：" + std::to_string(a.transfer.head.status));
    // Any other status ends here, 201 and 202 included, because the answer must already hold the
    // picture's address.
    if (a.transfer.head.status != 200) {
        log::line("[ERR] 图片生成 API 请求失败：状态码 " + std::to_string(a.transfer.head.status));
        log::line("响应内容：" + text::left(a.body, 2000));
        return false;
    }
    if (a.json.is_null()) {
        log::line("[ERR] 调用图片生成 API 失败：响应不是有效的 JSON");
        return false;
    }
    log::line("[OK] 图片生成 API 调用成功");
    const auto url = first_data_url(a.json);
    if (!url) {
        log::line("[WARN] 未找到图片 URL，响应：" + text::left(json::dump(a.json, -1), 2000));
        return false;
    }
    log::line("🖼️  图片生成成功，URL: " + text::left(*url, 50) + "...");
    return download_and_save_image(*url, dest, settings);
}

}  // namespace tv::ai_services

#pragma once
// The page localizer's routes:
//   POST /api/web2local/convert                 {url, savePath, no_clean, extract_images,
//                                               keep_audio, extract_inline, download_external,
//                                               force_pw, requestId} -> {success, message
//                                               "转换完成", output_path, files, logs, page_url}
//                                               (page_url: the served address of the copy);
//                                               400 "请提供网址" / "无效的保存路径...", 401, 500
//                                               with the failure's text.
//   GET  /api/web2local/progress/<request_id>   the session teacher's conversion sent with
//                                               this requestId: {success, status, chars,
//                                               elapsed, preview (the last 2000 characters
//                                               of the log so far)}; 404 unknown, 401.
// The conversion runs on the long-call pool: it may take minutes.
#include "data_manager/data_store.hpp"
#include "http/app.hpp"
#include "web2local/web2local_service.hpp"

namespace tv::web2local {

void register_web2local_routes(http::App& app, data::DataStore& store, Web2LocalService& service);

}  // namespace tv::web2local

/*
 * Maps the web addresses of the speech feature onto SpeechService and shapes its results as JSON,
 * audio or an error. Generating returns the MP3 in the same response, while its file name travels
 * in the headers, so a page can fetch the file again under /speech/. The file list and engine
 * routes check the session themselves before they ask the service. The handlers hold references to
 * speech and accounts, so both must outlive the app.
 */
#include "speech/speech_routes.hpp"

#include <exception>

#include "common/fs.hpp"
#include "common/log.hpp"
#include "data_manager/login_state.hpp"
#include "http/open_file.hpp"

namespace tv::speech {
namespace {

http::Response failure(int status, const std::string& error, int retry_after = 0) {
    Json body = Json::object();
    body["success"] = false;
    body["error"] = error;
    http::Response r = http::Response::json(body, status);
    // With 0 there is no waiting time to tell, and the header is left out.
    if (retry_after > 0) r.headers.set("Retry-After", std::to_string(retry_after));
    return r;
}

http::Response audio(GenerateAnswer a) {
    http::Response r;
    r.status = 200;
    // The answer is taken by value so that its audio bytes can move into the response; filename is
    // untouched by that and still usable below.
    r.body = std::move(a.audio);
    r.headers.set("Content-Type", "audio/mpeg");
    r.headers.set("Content-Disposition", http::content_disposition("inline", a.filename));
    r.headers.set("X-TTS-Filename", a.filename);
    // Pages of other origins (the API is open to them) may read the name too.
    r.headers.set("Access-Control-Expose-Headers", "X-TTS-Filename");
    r.headers.set("Cache-Control", "no-store");
    return r;
}

// A refused name and a missing file get this same answer, so the reply does not show which it was.
http::Response not_found() {
    return http::Response::text("404 Not Found", "text/plain; charset=utf-8", 404);
}

}  // namespace

void register_speech_routes(http::App& app, SpeechService& speech, data::AccountStore& accounts) {
    app.get("/api/tts/styles", [&speech](http::Request&) {
        try {
            Json body = Json::object();
            body["success"] = true;
            body["styles"] = speech.styles();
            return http::Response::json(body);
        } catch (const std::exception& e) {
            log::line(std::string("❌ 读取语音风格失败: ") + e.what());
            return failure(500, fs::public_reason(e));
        }
    });

    // Rendering waits on the engine (or an online service): off the workers that serve pages.
    app.post("/api/tts/generate",
             [&speech](http::Request& req) {
                 try {
                     // The raw body goes along because generate needs it when there is no parsed
                     // JSON: a blank body gives 400, a broken one 500.
                     GenerateAnswer a = speech.generate(req.json_any(), req.body, req.remote_addr);
                     if (a.status != 200) return failure(a.status, a.error, a.retry_after);
                     return audio(std::move(a));
                 } catch (const std::exception& e) {
                     log::line(std::string("❌ 语音合成异常: ") + e.what());
                     return failure(500, fs::public_reason(e));
                 }
             },
             {.long_call = true, .session = false});

    app.get("/speech/<path:filename>",
            [&speech](http::Request& req) {
                // This parameter can contain slashes, so a name such as "styles/x" arrives here
                // and has to be turned away by the name check.
                const std::string& name = req.params.at("filename");
                // One plain name directly inside the folder (not the styles below it); no
                // hidden or temporary files.
                if (!fs::is_plain_name(name) || name.starts_with(".")) return not_found();
                const http::ServedRoot root(speech.folder());
                auto file = root.open(name);
                if (!file) return not_found();
                return http::Response::send_open_file(std::move(file), fs::from_utf8(name));
            },
            {.session = false});

    app.get("/api/tts/files", [&speech](http::Request& req) {
        if (!data::get_current_teacher(&req.session())) return http::Response::error(401, "未登录");
        Json body = Json::object();
        body["success"] = true;
        body["files"] = speech.files();
        return http::Response::json(body);
    });

    app.get("/api/tts/engine", [&speech, &accounts](http::Request& req) {
        if (!data::get_current_teacher(&req.session())) return http::Response::error(401, "未登录");
        Json body = Json::object();
        body["success"] = true;
        // Other logged-in users still get an answer; the flag only adds the connection details,
        // with the key masked.
        body["engine"] = speech.engine_info(data::is_admin(&req.session(), accounts));
        return http::Response::json(body);
    });
}

}  // namespace tv::speech

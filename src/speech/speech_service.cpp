/*
 * Turns a request body into a saved MP3 and lists the files saved so far. generate works in a
 * fixed order: can an engine speak, is the body valid, is the address within its limit, is a turn
 * free, then speak and save. A step that fails ends in a refusal with a status and an error text,
 * so rendering is reached only by requests that passed the cheaper checks. speak tries the online
 * engine first and uses the offline one when none is configured, or when the online one fails and
 * the settings allow a fallback.
 */
#include "speech/speech_service.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "ai_services/ai_config.hpp"
#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "speech/offline_engine.hpp"
#include "speech/online_engines.hpp"
#include "speech/voice_styles.hpp"

namespace tv::speech {
namespace {
namespace stdfs = std::filesystem;

constexpr const char* kNotInstalled = "TTS服务未安装";
constexpr int kBusyRetrySeconds = 5;
constexpr std::size_t kMaxListed = 500;

GenerateAnswer refusal(int status, std::string error, int retry_after = 0) {
    GenerateAnswer a;
    a.status = status;
    a.error = std::move(error);
    a.retry_after = retry_after;
    return a;
}

// A text field of the body: the default when absent, the refusal when not a text.
std::optional<std::string> text_field(const Json& body, const char* key, std::string_view fallback,
                                      std::string& out) {
    // An empty return means the field is fine; a text is the refusal. JSON null counts as absent,
    // but "" does not: it goes into out and then fails the caller's format check.
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) {
        out = std::string(fallback);
        return std::nullopt;
    }
    if (!it->is_string()) return std::string(key) + " 必须是文本";
    out = it->get<std::string>();
    return std::nullopt;
}

// "tts_<stamp>.mp3", then "tts_<stamp>_1.mp3", "_2", … for later tries of the same second.
std::function<std::string()> name_maker(std::string stamp) {
    // The counter lives in the closure: n is 0 on the first call and rises by one per call, so no
    // name is offered twice and the caller can go on until one is free.
    return [stamp = std::move(stamp), n = 0]() mutable {
        std::string name = "tts_" + stamp;
        if (n > 0) name += "_" + std::to_string(n);
        ++n;
        return name + ".mp3";
    };
}

}  // namespace

SpeechService::SpeechService(Paths paths, SpeechSettings settings,
                             std::unique_ptr<SpeechEngine> offline,
                             std::unique_ptr<SpeechEngine> online, const Clock& clock,
                             SpeechLimits limits)
    : paths_(std::move(paths)),
      settings_(std::move(settings)),
      offline_(std::move(offline)),
      online_(std::move(online)),
      clock_(clock),
      gate_(limits.gate),
      per_address_(limits.per_address, limits.window_seconds, clock) {}

std::unique_ptr<SpeechService> SpeechService::create(const Paths& paths, const Clock& clock) {
    SpeechSettings settings = load_speech_settings(paths);
    if (!settings.warning.empty()) log::line("⚠️ 语音设置: " + settings.warning);
    auto offline = std::make_unique<OfflineEngine>();
    if (!offline->available())
        log::line("⚠️ 离线语音不可用: " + offline->unavailable_reason());
    std::unique_ptr<SpeechEngine> online;
    // The engine gets its own copy of the settings, which has to happen before they are moved into
    // the service below. For other engine kinds online stays null and only the offline voice
    // speaks.
    if (settings.engine == EngineKind::ssml) online = std::make_unique<SsmlEngine>(settings);
    if (settings.engine == EngineKind::openai)
        online = std::make_unique<OpenAiSpeechEngine>(settings);
    // An incomplete online engine is kept, not dropped, so later requests get its reason as their
    // error or fall back to the offline voice.
    if (online && !online->available())
        log::line("⚠️ 在线语音设置不完整: " + online->unavailable_reason());
    auto service = std::make_unique<SpeechService>(paths, std::move(settings), std::move(offline),
                                                   std::move(online), clock);
    std::error_code ec;
    stdfs::create_directories(service->folder(), ec);
    return service;
}

stdfs::path SpeechService::folder() const {
    return paths_.template_folder() / "speech";
}
stdfs::path SpeechService::styles_folder() const {
    return folder() / "styles";
}

bool SpeechService::can_speak() const {
    // A configured online engine always gets its turn; when it cannot run, the answer says
    // why (or the offline voice stands in, when the settings ask for that).
    if (online_) return true;
    return offline_ && offline_->available();
}

Json SpeechService::styles() const {
    return list_styles(styles_folder());
}

std::optional<std::string> SpeechService::checked_params(const Json& body,
                                                         SpeechParams& out) const {
    auto text = body.find("text");
    if (text == body.end() || !json::truthy(*text)) return "文本内容不能为空";
    if (!text->is_string()) return "text 必须是文本";
    // out is filled while the checks proceed, so its contents may be used only after an empty
    // return.
    out.text = text->get<std::string>();
    if (text::trim(out.text).empty()) return "文本内容不能为空";
    if (!text::is_valid_utf8(out.text)) return "文本不是有效的 UTF-8";
    // Characters are counted only after the UTF-8 check. A text of 5000 passes, one of 5001 is
    // refused.
    if (const std::size_t n = text::length(out.text); n > kMaxTextChars)
        return "文本过长：最多 " + std::to_string(kMaxTextChars) + " 字，当前 " +
               std::to_string(n) + " 字";
    if (auto why = text_field(body, "voice", kDefaultVoice, out.voice)) return why;
    if (!valid_voice(out.voice))
        return "voice 无效：只能含字母、数字和连字符（1 到 64 个），例如 zh-CN-XiaoxiaoNeural";
    if (auto why = text_field(body, "rate", kDefaultRate, out.rate)) return why;
    if (!valid_rate(out.rate)) return "rate 无效：应为带符号的百分数，例如 +10% 或 -15%";
    if (auto why = text_field(body, "pitch", kDefaultPitch, out.pitch)) return why;
    if (!valid_pitch(out.pitch)) return "pitch 无效：应为带符号的赫兹数，例如 +5Hz 或 -5Hz";
    return std::nullopt;
}

SynthesisResult SpeechService::speak(const SpeechParams& params, std::string& engine) {
    if (online_) {
        engine = online_->label();
        // An engine that cannot run yields a failed result just as a failed call does, so both
        // take the same way to the fallback.
        SynthesisResult r = online_->available()
                                ? online_->synthesize(params)
                                : SynthesisResult{false, {}, online_->unavailable_reason()};
        // Without a usable fallback the online error is returned. With one, that error survives
        // only in the log, since the offline result replaces it and engine changes to the offline
        // label.
        if (r.ok || !settings_.fallback_offline || !offline_ || !offline_->available()) return r;
        log::line("⚠️ " + engine + " 失败，按设置改用离线语音: " + r.error);
    }
    // offline_ is not null here: after a fallback it was just tested, and without an online engine
    // can_speak() in generate has required it.
    engine = offline_->label();
    return offline_->synthesize(params);
}

GenerateAnswer SpeechService::generate(const Json* body, std::string_view raw_body,
                                       const std::string& address) {
    if (!can_speak()) return refusal(500, kNotInstalled);
    if (!body) {
        if (text::trim(raw_body).empty()) return refusal(400, "无效的请求数据");
        return refusal(500, "请求数据不是有效的JSON");
    }
    if (!body->is_object() || body->empty()) return refusal(400, "无效的请求数据");
    SpeechParams params;
    if (auto why = checked_params(*body, params)) return refusal(400, *why);

    // The name's time is the request's, not the end of its wait.
    const std::string stamp = timefmt::stamp(clock_.system_now());
    // Asked after the checks above, so a malformed request is not counted against its address. The
    // wait goes into both the message and Retry-After: a wait of 12 gives "12 秒" and a header of
    // 12.
    if (const int wait = per_address_.take(address); wait > 0)
        return refusal(429, "语音生成过于频繁，请 " + std::to_string(wait) + " 秒后再试", wait);
    // turn lives until generate returns, so it covers both the rendering and the saving.
    auto turn = gate_.enter();
    if (!turn) return refusal(503, "忙", kBusyRetrySeconds);

    GenerateAnswer answer;
    SynthesisResult result = speak(params, answer.engine);
    if (!result.ok) {
        log::line("❌ 语音合成失败（" + answer.engine + "）: " + result.error);
        return refusal(500, result.error);
    }
    std::error_code ec;
    // Repeated here in case the folder has gone since the start. ec is not looked at because the
    // write below fails without a folder and reports it.
    stdfs::create_directories(folder(), ec);
    std::string why;
    // Written whole under a fresh name: a failure leaves nothing behind, and two requests of
    // the same second get "_1", "_2", … rather than one file.
    if (!fs::create_file_exclusive(folder(), name_maker(stamp), result.audio, &answer.filename,
                                   &why)) {
        log::line("❌ 保存语音文件失败: " + why);
        return refusal(500, "保存语音文件失败");
    }
    log::line("✅ 语音已生成 " + answer.filename + "（" + answer.engine + "，" +
              std::to_string(text::length(params.text)) + " 字）");
    answer.audio = std::move(result.audio);
    return answer;
}

Json SpeechService::files() const {
    struct Item {
        std::string name;
        std::uintmax_t size;
        std::int64_t mtime_ns;
    };
    std::vector<Item> items;
    std::error_code ec;
    // The forms taking ec do not throw for a file system error: a missing folder gives an empty
    // list, and an error midway ends the walk with the files found so far.
    for (stdfs::directory_iterator it(folder(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = fs::to_utf8(it->path().filename());
        if (name.starts_with(".") || !text::lower_ascii(name).ends_with(".mp3")) continue;
        struct ::stat st {};
        // stat follows links, so a link to a regular file is listed. A file that vanished since
        // the directory was read is skipped.
        if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        items.push_back(
            {name, static_cast<std::uintmax_t>(st.st_size),
             static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        // Newest first. Equal times fall back to the name in descending order, so "tts_S_1.mp3"
        // comes before "tts_S.mp3" because '_' sorts after '.'.
        return a.mtime_ns != b.mtime_ns ? a.mtime_ns > b.mtime_ns : a.name > b.name;
    });
    // Cut only after sorting, so the 500 newest stay.
    if (items.size() > kMaxListed) items.resize(kMaxListed);
    Json out = Json::array();
    for (const auto& item : items) {
        const auto when = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::nanoseconds(item.mtime_ns)));
        Json f = Json::object();
        f["name"] = item.name;
        f["size"] = item.size;
        f["modified"] = timefmt::iso_local(when);
        f["url"] = "/speech/" + item.name;
        out.push_back(std::move(f));
    }
    return out;
}

Json SpeechService::engine_info(bool details) const {
    Json info = Json::object();
    info["engine"] = engine_name(settings_.engine);
    // available and problem describe this one engine, while can_speak describes the service: with
    // incomplete online settings available is false and can_speak is still true.
    const SpeechEngine* configured = online_ ? online_.get() : offline_.get();
    info["label"] = configured ? configured->label() : "";
    info["available"] = configured && configured->available();
    info["problem"] = configured ? configured->unavailable_reason() : "";
    info["fallback_offline"] = settings_.fallback_offline;
    info["offline_available"] = offline_ && offline_->available();
    info["can_speak"] = can_speak();
    if (details) {
        info["base_url"] = settings_.base_url;
        info["region"] = settings_.region;
        info["model"] = settings_.model;
        info["voice"] = settings_.voice;
        info["api_key"] = ai_services::mask_key(settings_.api_key);
        info["timeout"] = settings_.timeout.count();
    }
    return info;
}

}  // namespace tv::speech

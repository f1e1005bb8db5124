/*
 * Turns a speech request into one HTTP POST for either of two online services, and the answer into
 * MP3 bytes or an error text. Each synthesize first stops on unavailable_reason(), then builds
 * address, headers and body from the settings and the request, sends them through http_post and
 * hands the answer to audio_of. Both engines share that last step, so a reply counts as speech
 * only with status 200 and a body that starts like an MP3. The engines keep nothing between calls
 * beyond their settings.
 */
#include "speech/online_engines.hpp"

#include "common/markup_escape.hpp"
#include "speech/speech_http.hpp"

namespace tv::speech {
namespace {

// The region becomes part of a host name, so a dot, slash or colon must not get in: "eastus"
// passes, "a.b/c" does not.
bool plain_region(const std::string& region) {
    if (region.empty() || region.size() > 40) return false;
    for (char c : region)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

bool web_address(const std::string& url) {
    return url.starts_with("https://") || url.starts_with("http://");
}

// An MP3 starts with an ID3 tag or a frame sync (11 set bits).
bool looks_like_mp3(const std::string& bytes) {
    if (bytes.size() < 4) return false;
    if (bytes.starts_with("ID3")) return true;
    // char may be signed, and 0xFF would then compare as -1. The bytes 0xFF 0xFB pass because 0xFB
    // & 0xE0 is 0xE0.
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    return b0 == 0xFF && (b1 & 0xE0) == 0xE0;
}

SynthesisResult audio_of(const HttpAnswer& answer) {
    SynthesisResult r;
    // The order matters: status means something only once the exchange completed, and a refusal's
    // body is to be quoted, not judged as audio.
    if (!answer.ok) {
        r.error = answer.error;
    } else if (answer.status != 200) {
        r.error = refusal_text(answer);
    } else if (!looks_like_mp3(answer.body)) {
        r.error = "语音服务没有返回 MP3 音频";
    } else {
        r.ok = true;
        r.audio = answer.body;
    }
    return r;
}

}  // namespace

// ---- SSML ----

// The region wins: a base_url may be the AI provider's, inherited from config.ini's DEFAULT.
std::string SsmlEngine::endpoint() const {
    // With both settings empty this gives an address without a region; synthesize stops at
    // unavailable_reason() before such an address is used.
    if (!s_.region.empty() || s_.base_url.empty())
        return "https://" + s_.region + ".tts.speech.microsoft.com/cognitiveservices/v1";
    return s_.base_url;
}

std::string SsmlEngine::unavailable_reason() const {
    if (s_.api_key.empty()) return "在线语音未设置 api_key";
    if (s_.region.empty() && !s_.base_url.empty()) {
        if (!web_address(s_.base_url)) return "在线语音的 base_url 必须以 http:// 或 https:// 开头";
        return {};
    }
    if (s_.region.empty()) return "在线语音未设置 region 或 base_url";
    if (!plain_region(s_.region)) return "在线语音的 region 只能含小写字母和数字";
    return {};
}

std::string SsmlEngine::ssml_document(const SpeechParams& p) {
    return "<speak version=\"1.0\" xmlns=\"http://www.w3.org/2001/10/synthesis\" "
           "xml:lang=\"zh-CN\"><voice name=\"" +
           markup::escape_xml(p.voice) + "\"><prosody rate=\"" + markup::escape_xml(p.rate) +
           "\" pitch=\"" + markup::escape_xml(p.pitch) + "\">" + markup::escape_xml(p.text) +
           "</prosody></voice></speak>";
}

SynthesisResult SsmlEngine::synthesize(const SpeechParams& params) {
    if (!available()) return {false, {}, unavailable_reason()};
    HttpPost post;
    post.url = endpoint();
    // The empty "Expect:" keeps libcurl from announcing a larger body first and waiting for a 100
    // Continue.
    post.headers = {"Ocp-Apim-Subscription-Key: " + s_.api_key,
                    "Content-Type: application/ssml+xml",
                    "X-Microsoft-OutputFormat: audio-24khz-48kbitrate-mono-mp3",
                    "User-Agent: Tessivar", "Expect:"};
    post.body = ssml_document(params);
    post.timeout = s_.timeout;
    return audio_of(http_post(post));
}

// ---- OpenAI-compatible ----

std::string OpenAiSpeechEngine::unavailable_reason() const {
    if (s_.base_url.empty()) return "在线语音未设置 base_url";
    if (!web_address(s_.base_url)) return "在线语音的 base_url 必须以 http:// 或 https:// 开头";
    if (s_.model.empty()) return "在线语音未设置 model";
    return {};
}

Json OpenAiSpeechEngine::request_body(const SpeechParams& params) const {
    Json body = Json::object();
    body["model"] = s_.model;
    body["voice"] = s_.voice.empty() ? params.voice : s_.voice;
    body["input"] = params.text;
    body["response_format"] = "mp3";
    // "+10%" gives 1.1 and "-15%" gives 0.85. At "+0%", or for a rate that fails its check, speed
    // is left out and the server uses its own default.
    const int percent = valid_rate(params.rate) ? rate_percent(params.rate) : 0;
    // The API accepts 0.25 to 4.0.
    if (percent != 0) body["speed"] = std::max(0.25, 1.0 + percent / 100.0);
    return body;
}

SynthesisResult OpenAiSpeechEngine::synthesize(const SpeechParams& params) {
    if (!available()) return {false, {}, unavailable_reason()};
    HttpPost post;
    post.url = s_.base_url + "/audio/speech";
    post.headers = {"Content-Type: application/json", "Accept: audio/mpeg", "Expect:"};
    // A speech server on the school network may need no key.
    if (!s_.api_key.empty()) post.headers.push_back("Authorization: Bearer " + s_.api_key);
    post.body = json::dump(request_body(params), -1);
    post.timeout = s_.timeout;
    return audio_of(http_post(post));
}

}  // namespace tv::speech

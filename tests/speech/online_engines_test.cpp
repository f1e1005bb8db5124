// The two online voices against fake services on 127.0.0.1 that check what they receive:
// the SSML document and headers of the neural service, the JSON of /audio/speech.
#include <gtest/gtest.h>

#include "ai_services/fake_provider.hpp"
#include "common/ini_file.hpp"
#include "speech/online_engines.hpp"
#include "speech/speech_settings.hpp"

namespace tv::speech {
namespace {
using testing::FakeConnection;
using testing::FakeProvider;
using testing::FakeRequest;

// The length is given because the data contains zero bytes; without it the string would end before
// the first of them.
const std::string kMp3("\xFF\xF3\x60\xC4\x00\x00\x00\x03", 8);

// The default rate and pitch are the values that reappear in the prosody element of the expected
// SSML.
SpeechParams params(std::string text, std::string voice = "zh-CN-YunxiNeural",
                    std::string rate = "+10%", std::string pitch = "-5Hz") {
    SpeechParams p;
    p.text = std::move(text);
    p.voice = std::move(voice);
    p.rate = std::move(rate);
    p.pitch = std::move(pitch);
    return p;
}

TEST(SsmlEngineTest, SendsTheSsmlDocumentWithTheKeyAndReturnsTheMp3) {
    FakeProvider service;
    service.set_handler(
        [](const FakeRequest&, FakeConnection& c) { c.respond(200, "audio/mpeg", kMp3); });
    SpeechSettings s;
    s.engine = EngineKind::ssml;
    // The fake's base_url already ends in /v1, which is why the path checked below is
    // /v1/cognitiveservices/v1. The engine posts to this address as given and appends nothing.
    s.base_url = service.base_url() + "/cognitiveservices/v1";
    s.api_key = "key-1234";
    SsmlEngine engine(s);
    ASSERT_TRUE(engine.available());
    // The text holds all five characters XML reserves: double quote, less-than, ampersand,
    // greater-than and apostrophe. The full-width punctuation around them needs no escaping.
    const SynthesisResult r = engine.synthesize(params("他说：\"1 < 2 & 3 > 2\"，对吗？'是'"));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.audio, kMp3);

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    const FakeRequest& q = requests[0];
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.path, "/v1/cognitiveservices/v1");
    // Header names are looked up in lower case. at() throws when a header is absent, so a missing
    // one fails the test too.
    EXPECT_EQ(q.headers.at("ocp-apim-subscription-key"), "key-1234");
    EXPECT_EQ(q.headers.at("content-type"), "application/ssml+xml");
    EXPECT_EQ(q.headers.at("x-microsoft-outputformat"), "audio-24khz-48kbitrate-mono-mp3");
    // The whole body is compared, so attribute order, namespace and spacing are fixed along with
    // the escaping. Any change to the generated document has to be repeated here.
    EXPECT_EQ(q.body,
              "<speak version=\"1.0\" xmlns=\"http://www.w3.org/2001/10/synthesis\" "
              "xml:lang=\"zh-CN\"><voice name=\"zh-CN-YunxiNeural\"><prosody rate=\"+10%\" "
              "pitch=\"-5Hz\">他说：&quot;1 &lt; 2 &amp; 3 &gt; 2&quot;，对吗？&apos;是&apos;"
              "</prosody></voice></speak>");
}

TEST(SsmlEngineTest, RegionGivesTheServiceAddress) {
    SpeechSettings s;
    s.api_key = "k";
    s.region = "eastasia";
    // Each check builds a new engine from s as it stands at that moment, so the edits between the
    // checks take effect.
    EXPECT_EQ(SsmlEngine(s).endpoint(),
              "https://eastasia.tts.speech.microsoft.com/cognitiveservices/v1");
    // A base_url inherited from the DEFAULT section does not override the region.
    s.base_url = "http://192.168.1.20:8000/v1";
    EXPECT_EQ(SsmlEngine(s).endpoint(),
              "https://eastasia.tts.speech.microsoft.com/cognitiveservices/v1");
    s.base_url = "";
    // The region becomes part of the host name. A value with dots and a slash could name a
    // different host, so it makes the engine unavailable even though a key is set.
    s.region = "east.evil.example/x";
    EXPECT_FALSE(SsmlEngine(s).available());
    // The base_url was emptied above, so now neither source of an address is left and the reason
    // names both settings.
    s.region = "";
    EXPECT_EQ(SsmlEngine(s).unavailable_reason(), "在线语音未设置 region 或 base_url");
    s.region = "eastasia";
    s.api_key = "";
    EXPECT_EQ(SsmlEngine(s).unavailable_reason(), "在线语音未设置 api_key");
}

TEST(SsmlEngineTest, RefusalsAndBrokenAnswersSaySo) {
    FakeProvider service;
    SpeechSettings s;
    s.base_url = service.base_url();
    s.api_key = "bad-key";
    // Keeps the stalled case at the end of this test to about one second.
    s.timeout = std::chrono::seconds(1);
    SsmlEngine engine(s);

    service.set_handler([](const FakeRequest&, FakeConnection& c) {
        c.respond(401, "application/json", R"({"error":"Unauthorized"})");
    });
    SynthesisResult r = engine.synthesize(params("你好"));
    EXPECT_FALSE(r.ok);
    // The message carries both the status and the response body, so the service's own explanation
    // reaches the caller.
    EXPECT_EQ(r.error, R"(语音服务返回 HTTP 401: {"error":"Unauthorized"})");

    // A 200 status alone is not enough: an HTML page, such as a proxy's login form, must not be
    // passed on as audio.
    service.set_handler([](const FakeRequest&, FakeConnection& c) {
        c.respond(200, "text/html", "<html>login</html>");
    });
    r = engine.synthesize(params("你好"));
    EXPECT_EQ(r.error, "语音服务没有返回 MP3 音频");

    // The handler waits at the gate and sends no answer, so the engine runs into its timeout.
    service.set_handler([&service](const FakeRequest&, FakeConnection&) { service.gate().wait(); });
    r = engine.synthesize(params("你好"));
    EXPECT_EQ(r.error, "连接语音服务超时");
    // Opened only after the result is in, since an earlier opening would end the stall; it lets
    // the waiting handler return before the service is destroyed.
    service.gate().open();
}

TEST(SsmlEngineTest, UnreachableServiceSaysSo) {
    SpeechSettings s;
    // Nothing is expected to listen on port 1 of the local machine, so the connection itself
    // fails. Only the start of the message is compared, leaving the detail after it free to vary.
    s.base_url = "http://127.0.0.1:1/cognitiveservices/v1";
    s.api_key = "k";
    const SynthesisResult r = SsmlEngine(s).synthesize(params("你好"));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.starts_with("无法连接语音服务")) << r.error;
}

TEST(OpenAiSpeechEngineTest, PostsTheJsonOfAudioSpeech) {
    FakeProvider service;
    service.set_handler(
        [](const FakeRequest&, FakeConnection& c) { c.respond(200, "audio/mpeg", kMp3); });
    SpeechSettings s;
    s.engine = EngineKind::openai;
    s.base_url = service.base_url();
    s.api_key = "sk-local";
    s.model = "tts-1";
    OpenAiSpeechEngine engine(s);
    // The +10% rate becomes speed 1.1 in the JSON. The pitch, -5Hz by default in params, has no
    // counterpart in the expected body and is left out.
    SynthesisResult r = engine.synthesize(params("同学们好", "zh-CN-XiaoxiaoNeural", "+10%"));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.audio, kMp3);
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Here the engine appends /audio/speech to a base_url that ends in /v1, unlike the SSML
    // engine, which takes its base_url as the full address.
    EXPECT_EQ(requests[0].path, "/v1/audio/speech");
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer sk-local");
    EXPECT_EQ(
        requests[0].json.dump(),
        R"({"model":"tts-1","voice":"zh-CN-XiaoxiaoNeural","input":"同学们好","response_format":"mp3","speed":1.1})");

    // One configured voice for every style; no speed at +0%; no key, no Authorization.
    s.voice = "alloy";
    s.api_key = "";
    OpenAiSpeechEngine fixed(s);
    r = fixed.synthesize(params("你好", "zh-CN-YunxiNeural", "+0%"));
    ASSERT_TRUE(r.ok) << r.error;
    // The fake keeps every request it received, so the second engine's request is at index 1 after
    // the first engine's.
    requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].json.dump(),
              R"({"model":"tts-1","voice":"alloy","input":"你好","response_format":"mp3"})");
    EXPECT_EQ(requests[1].headers.count("authorization"), 0u);
}

TEST(OpenAiSpeechEngineTest, ServerErrorSaysSo) {
    FakeProvider service;
    service.set_handler([](const FakeRequest&, FakeConnection& c) {
        c.respond_json(500, {{"error", {{"message", "model overloaded"}}}});
    });
    SpeechSettings s;
    s.base_url = service.base_url();
    // No api_key is set, yet the request is still sent: this engine needs a model but can work
    // without a key.
    s.model = "tts-1";
    const SynthesisResult r = OpenAiSpeechEngine(s).synthesize(params("你好"));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("HTTP 500"), std::string::npos);
    EXPECT_NE(r.error.find("model overloaded"), std::string::npos);
    // An empty model is reported by the engine before any request, through unavailable_reason.
    s.model = "";
    EXPECT_EQ(OpenAiSpeechEngine(s).unavailable_reason(), "在线语音未设置 model");
}

TEST(SpeechSettingsTest, TtsSectionOfConfigIni) {
    auto ini = IniFile::parse(R"(
[DEFAULT]
base_url = http://192.168.1.20:8000/v1
[TEXT]
api_key = sk-text
[TTS]
engine = OpenAI
model = tts-1
api_key = sk-speech
fallback = offline
timeout = 12
)");
    ASSERT_TRUE(ini);
    // The base_url comes down from DEFAULT because TTS has none, while the key is the one in TTS
    // and not the one in TEXT. The engine name is matched without regard to case.
    const SpeechSettings s = read_speech_settings(&*ini);
    EXPECT_EQ(s.engine, EngineKind::openai);
    EXPECT_EQ(s.base_url, "http://192.168.1.20:8000/v1");
    EXPECT_EQ(s.api_key, "sk-speech");
    EXPECT_EQ(s.model, "tts-1");
    EXPECT_TRUE(s.fallback_offline);
    EXPECT_EQ(s.timeout, std::chrono::seconds(12));
    EXPECT_TRUE(s.warning.empty());

    // An unknown engine and a timeout that is no number do not stop the program: the values fall
    // back to offline and 30 seconds, and a warning is recorded.
    auto other = IniFile::parse("[TTS]\nengine = cloud\ntimeout = soon\n");
    const SpeechSettings t = read_speech_settings(&*other);
    EXPECT_EQ(t.engine, EngineKind::offline);
    EXPECT_FALSE(t.warning.empty());
    EXPECT_EQ(t.timeout, std::chrono::seconds(30));
    // A null pointer stands for having no configuration and gives the offline engine, as does a
    // file without a TTS section.
    EXPECT_EQ(read_speech_settings(nullptr).engine, EngineKind::offline);
    auto without = IniFile::parse("[TEXT]\napi_key = x\n");
    EXPECT_EQ(read_speech_settings(&*without).engine, EngineKind::offline);
}

}  // namespace
}  // namespace tv::speech

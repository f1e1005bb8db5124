// POST /api/tts/generate and GET /speech/<filename> over a fake engine: defaults, the error
// rows, refusals of unsafe parameters, names within one second, busy and per-address limits.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "common/fs.hpp"
#include "common/regex.hpp"
#include "speech_fixture.hpp"

namespace tv::speech {
namespace {
namespace stdfs = std::filesystem;
using testing::FakeEngine;
using testing::Reply;

// Requests go through the fixture's browser, and a reply is judged together with what reached the
// engine, the speech folder and the printed log. A test first installs one or two fake engines and
// may keep a raw pointer to script and question them. File names follow speech_clock_, which
// stands still here until a test advances it, so they can be compared in full. The tests of the
// gate need a strict order: hold the engine, start a request on another thread, wait until it is
// inside, send the next ones, release, and only then collect the held reply.
class GenerateRoutesTest : public testing::SpeechFixture {
  protected:
    // The address is what the per-address limit counts by. Tests with requests in flight together
    // give each caller its own, so that a refusal there comes from the gate and not from this
    // limit.
    Reply generate(const Json& body, const std::string& address = "10.0.0.1") {
        return browser(address).post_json("/api/tts/generate", body);
    }
    // Sends the text as it stands, which lets a test post an empty body or broken JSON that a Json
    // value could not express.
    Reply generate_raw(std::string body, const std::string& content_type = "application/json") {
        return browser().call("POST", "/api/tts/generate", std::move(body), content_type);
    }
    // The bytes a /speech/ answer would send.
    static std::string served(const Reply& r) {
        // A reply without a file gives an empty string, so a refused request compares as having
        // served nothing.
        if (!r.response.file) return {};
        // An open handle is read through its /proc/self/fd entry, which reaches the very file the
        // reply holds even if its name has since gone or changed. The path is used only when there
        // is no handle, and a failed read gives an empty string.
        return fs::read_file(r.response.file->handle
                                 ? stdfs::path("/proc/self/fd") /
                                       std::to_string(r.response.file->handle->fd())
                                 : r.response.file->path)
            .value_or("");
    }
};

TEST_F(GenerateRoutesTest, TextAloneUsesTheDefaultVoiceRateAndPitch) {
    FakeEngine* engine = install_fake();
    auto r = generate({{"text", "床前明月光"}});
    ASSERT_EQ(r.status, 200) << r.response.body;
    ASSERT_EQ(engine->asked().size(), 1u);
    // Taken as a copy because asked() returns a new vector by value, and a reference into that
    // temporary would dangle after this line.
    const SpeechParams asked = engine->asked()[0];
    EXPECT_EQ(asked.text, "床前明月光");
    EXPECT_EQ(asked.voice, "zh-CN-XiaoxiaoNeural");
    EXPECT_EQ(asked.rate, "+0%");
    EXPECT_EQ(asked.pitch, "+0Hz");

    EXPECT_EQ(r.response.headers.get_or("Content-Type"), "audio/mpeg");
    EXPECT_TRUE(r.response.headers.get_or("Content-Disposition").starts_with("inline"));
    const std::string name = r.response.headers.get_or("X-TTS-Filename");
    // The time part is the test clock to the second: a later test advances the clock by one second
    // and gets 080911 in place of 080910.
    EXPECT_EQ(name, "tts_20260305_080910.mp3");
    EXPECT_TRUE(Regex("tts_[0-9]{8}_[0-9]{6}\\.mp3").full_match(name));
    // The fake writes "AUDIO:" and the request's text after its four leading bytes, so finding
    // both shows that the body was made for this request.
    EXPECT_NE(r.response.body.find("AUDIO:床前明月光"), std::string::npos);

    // Kept in the folder and fetched again, the same bytes.
    EXPECT_EQ(fs::read_file(speech_folder() / name).value_or(""), r.response.body);
    auto again = browser().get("/speech/" + name);
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(served(again), r.response.body);
    EXPECT_EQ(again.response.headers.get_or("Content-Type"), "audio/mpeg");
}

TEST_F(GenerateRoutesTest, GivenVoiceRateAndPitchPassUnchanged) {
    FakeEngine* engine = install_fake();
    // "-999Hz" shows that three digits after the sign are accepted for the pitch.
    auto r = generate(
        {{"text", "你好"}, {"voice", "zh-CN-YunyiNeural"}, {"rate", "+20%"}, {"pitch", "-999Hz"}});
    ASSERT_EQ(r.status, 200);
    const SpeechParams asked = engine->asked().at(0);
    EXPECT_EQ(asked.voice, "zh-CN-YunyiNeural");
    EXPECT_EQ(asked.rate, "+20%");
    EXPECT_EQ(asked.pitch, "-999Hz");
}

TEST_F(GenerateRoutesTest, ErrorRows) {
    struct Row {
        const char* label;
        std::string body;
        int status;
        std::string error;
    };
    const std::vector<Row> table = {
        {"empty body", "", 400, "无效的请求数据"},
        {"empty object", "{}", 400, "无效的请求数据"},
        {"array", "[1]", 400, "无效的请求数据"},
        {"string", "\"床前\"", 400, "无效的请求数据"},
        {"null", "null", 400, "无效的请求数据"},
        {"not JSON", "{text: 1", 500, "请求数据不是有效的JSON"},
        {"no text", R"({"voice": "zh-CN-YunxiNeural"})", 400, "文本内容不能为空"},
        {"empty text", R"({"text": ""})", 400, "文本内容不能为空"},
        {"null text", R"({"text": null})", 400, "文本内容不能为空"},
        {"blank text", R"({"text": " \u3000\n"})", 400, "文本内容不能为空"},
        {"number text", R"({"text": 5})", 400, "text 必须是文本"},
    };
    FakeEngine* engine = install_fake();
    for (const auto& row : table) {
        auto r = generate_raw(row.body);
        EXPECT_EQ(r.status, row.status) << row.label;
        EXPECT_EQ(r.json["success"], false) << row.label;
        EXPECT_EQ(r.json.value("error", ""), row.error) << row.label;
        EXPECT_FALSE(r.json.contains("message")) << row.label;
    }
    EXPECT_TRUE(engine->asked().empty());
    // The styles folder may or may not exist by now; what matters is that no refused row left an
    // audio file.
    EXPECT_TRUE(folder_names().empty() || folder_names() == std::vector<std::string>{"styles"});
}

TEST_F(GenerateRoutesTest, NoEngineMeansNotInstalledEvenForGoodRequests) {
    install(std::make_unique<FakeEngine>("离线", false));
    // A good, an empty and a broken body get the same answer, so the engine's availability is
    // decided before the body is looked at. With an engine present the empty body gives 400.
    for (const std::string body : {R"({"text": "你好"})", "", "{bad"}) {
        auto r = generate_raw(body);
        EXPECT_EQ(r.status, 500) << body;
        EXPECT_EQ(r.json.value("error", ""), "TTS服务未安装") << body;
    }
    // The style list still works.
    EXPECT_EQ(browser().get("/api/tts/styles").json["styles"].size(), 6u);
}

TEST_F(GenerateRoutesTest, UnsafeOrMalformedParametersAreRefusedBeforeAnyEngine) {
    FakeEngine* engine = install_fake();
    // Quotes and angle brackets would change the markup if such a value were placed in SSML. An
    // empty voice is refused rather than replaced by the default, which is for an absent one, and
    // numbers are not converted to text. "+1000%" has one digit too many.
    const std::vector<std::pair<std::string, Json>> table = {
        {"voice", "zh-CN-Xiaoxiao\"/><voice name=\"x"},
        {"voice", "a b"},
        {"voice", ""},
        {"voice", std::string(65, 'a')},
        {"voice", 7},
        {"voice", "; rm -rf /"},
        {"rate", "10%"},
        {"rate", "+10%\"><x"},
        {"rate", "+1000%"},
        {"rate", "fast"},
        {"rate", 10},
        {"pitch", "+5"},
        {"pitch", "+5hz"},
        {"pitch", "+5Hz'/>"},
        {"pitch", Json::array()},
    };
    // One bad value is put into an otherwise good body, so the refusal can come only from that
    // value, and the error must name its key.
    for (const auto& [key, value] : table) {
        Json body = {{"text", "你好"}};
        body[key] = value;
        auto r = generate(body);
        EXPECT_EQ(r.status, 400) << body.dump();
        EXPECT_NE(r.json.value("error", "").find(key), std::string::npos) << r.response.body;
    }
    EXPECT_TRUE(engine->asked().empty());
}

TEST_F(GenerateRoutesTest, TextCapIsFiveThousandCharacters) {
    FakeEngine* engine = install_fake();
    std::string text;
    // Each of these characters takes three bytes in UTF-8, so the text is 15000 bytes long and
    // passes only because the cap counts characters.
    for (int i = 0; i < 5000; ++i) text += "字";
    EXPECT_EQ(generate({{"text", text}}).status, 200);
    auto r = generate({{"text", text + "多"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json.value("error", ""), "文本过长：最多 5000 字，当前 5001 字");
    // Only the text of exactly 5000 characters got as far as the engine; the one of 5001 was
    // stopped before it.
    EXPECT_EQ(engine->asked().size(), 1u);
}

TEST_F(GenerateRoutesTest, SameSecondGenerationsGetTheirOwnNamesAndAudio) {
    install_fake();
    std::vector<std::string> names;
    for (const char* text : {"一", "二", "三"}) {
        auto r = generate({{"text", text}});
        ASSERT_EQ(r.status, 200);
        const std::string name = r.response.headers.get_or("X-TTS-Filename");
        names.push_back(name);
        EXPECT_EQ(fs::read_file(speech_folder() / name).value_or(""), r.response.body);
        EXPECT_NE(r.response.body.find(std::string("AUDIO:") + text), std::string::npos);
    }
    // The clock does not move between the calls, so the first takes the plain name and the next
    // two get _1 and _2.
    EXPECT_EQ(names,
              (std::vector<std::string>{"tts_20260305_080910.mp3", "tts_20260305_080910_1.mp3",
                                        "tts_20260305_080910_2.mp3"}));
}

TEST_F(GenerateRoutesTest, ConcurrentSameSecondGenerationsNeverShareAFile) {
    install_fake();
    // If an assertion ends the test early, the destructors of these futures wait for their
    // threads, so the captured this stays valid until the last request is done.
    std::vector<std::future<Reply>> replies;
    // i is captured by value because the loop changes it while the threads run.
    for (int i = 0; i < 6; ++i)
        replies.push_back(std::async(std::launch::async, [this, i] {
            return generate({{"text", "第" + std::to_string(i) + "段"}},
                            "10.0.1." + std::to_string(i));
        }));
    // Which request gets which suffix depends on timing, so only distinctness is checked: a shared
    // name would leave fewer than six entries. Reply i must still carry text i, both in the answer
    // and on disk.
    std::set<std::string> names;
    for (int i = 0; i < 6; ++i) {
        Reply r = replies[i].get();
        ASSERT_EQ(r.status, 200) << r.response.body;
        const std::string name = r.response.headers.get_or("X-TTS-Filename");
        names.insert(name);
        EXPECT_EQ(fs::read_file(speech_folder() / name).value_or(""), r.response.body);
        EXPECT_NE(r.response.body.find("第" + std::to_string(i) + "段"), std::string::npos);
    }
    EXPECT_EQ(names.size(), 6u);
}

TEST_F(GenerateRoutesTest, FailedSynthesisLeavesNoFile) {
    FakeEngine* engine = install_fake();
    // Set before the request is sent, because the fake reads its failure text outside its lock.
    engine->fail_with("声卡坏了");
    auto r = generate({{"text", "你好"}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json.value("error", ""), "声卡坏了");
    // Holds for an empty folder as well as for one with just the styles folder in it.
    for (const auto& name : folder_names()) EXPECT_EQ(name, "styles");
    EXPECT_NE(printed().find("❌ 语音合成失败（测试引擎）: 声卡坏了"), std::string::npos);
}

TEST_F(GenerateRoutesTest, BusyBeyondTheRunningTurnsAndTheQueue) {
    SpeechLimits limits;
    // One turn may run and one request may wait, for up to five seconds. That wait has to outlast
    // the steps below, or the queued request would give up before the release and not end with
    // 200.
    limits.gate = {1, 1, std::chrono::milliseconds(5000)};
    FakeEngine* engine = install_fake(limits);
    // Must come before the first request, which could otherwise finish and free the turn before
    // the others arrive.
    engine->hold();
    auto first = std::async(std::launch::async, [this] {
        return generate({{"text", "一"}}, "10.0.2.1");
    });
    // Makes sure the first request owns the only turn; without this wait the second could take it
    // and the roles would be mixed up.
    engine->wait_inside(1);
    auto queued = std::async(std::launch::async, [this] {
        return generate({{"text", "二"}}, "10.0.2.2");
    });
    // Once the second one waits in the queue, a third finds no room.
    for (int i = 0; i < 1000 && services_->speech->gate().waiting() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The loop above gives up after about two seconds of polling, so the queue is checked again
    // before the third request relies on it being full.
    ASSERT_EQ(services_->speech->gate().waiting(), 1);
    auto busy = generate({{"text", "三"}}, "10.0.2.3");
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.json.value("error", ""), "忙");
    EXPECT_EQ(busy.response.headers.get_or("Retry-After"), "5");
    // Has to precede the get() calls below, since the held request would never return and get()
    // would block for good.
    engine->release();
    EXPECT_EQ(first.get().status, 200);
    EXPECT_EQ(queued.get().status, 200);
}

TEST_F(GenerateRoutesTest, QueueWaitRunsOutWithBusy) {
    SpeechLimits limits;
    // The queue has four places and only one caller comes, so the 503 can come only from the 50 ms
    // wait running out, not from a full queue.
    limits.gate = {1, 4, std::chrono::milliseconds(50)};
    FakeEngine* engine = install_fake(limits);
    engine->hold();
    auto first = std::async(std::launch::async, [this] {
        return generate({{"text", "一"}}, "10.0.3.1");
    });
    engine->wait_inside(1);
    auto late = generate({{"text", "二"}}, "10.0.3.2");
    EXPECT_EQ(late.status, 503);
    engine->release();
    EXPECT_EQ(first.get().status, 200);
}

TEST_F(GenerateRoutesTest, PerAddressLimit) {
    SpeechLimits limits;
    limits.per_address = 3;
    limits.window_seconds = 60;
    install_fake(limits);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(generate({{"text", "一"}}, "10.0.4.1").status, 200);
    auto r = generate({{"text", "一"}}, "10.0.4.1");
    EXPECT_EQ(r.status, 429);
    // The clock has not moved since the first request, so the whole window of 60 seconds is still
    // ahead.
    EXPECT_EQ(r.response.headers.get_or("Retry-After"), "60");
    EXPECT_NE(r.json.value("error", "").find("过于频繁"), std::string::npos);
    // A second address has its own count and is not held back by the first.
    EXPECT_EQ(generate({{"text", "一"}}, "10.0.4.2").status, 200);
    // Refused parameters do not use up the allowance.
    speech_clock_.advance(std::chrono::seconds(60));
    EXPECT_EQ(generate({{"text", "一"}, {"rate", "x"}}, "10.0.4.1").status, 400);
    EXPECT_EQ(generate({{"text", "一"}}, "10.0.4.1").status, 200);
}

TEST_F(GenerateRoutesTest, OnlineFailureIsReportedNotReplacedUnlessAsked) {
    auto offline = std::make_unique<FakeEngine>("离线 espeak-ng");
    auto online = std::make_unique<FakeEngine>("在线 SSML 神经语音");
    // Fetched before the move: install() takes over the engines and leaves the unique_ptrs empty.
    FakeEngine* off = offline.get();
    FakeEngine* on = online.get();
    on->fail_with("语音服务返回 HTTP 401");
    SpeechSettings settings;
    // Online is chosen and the fallback is not switched on, so the failure must reach the caller
    // and the offline engine must stay unasked.
    settings.engine = EngineKind::ssml;
    install(std::move(offline), std::move(online), settings);
    auto r = generate({{"text", "你好"}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json.value("error", ""), "语音服务返回 HTTP 401");
    EXPECT_TRUE(off->asked().empty());
    EXPECT_NE(printed().find("❌ 语音合成失败（在线 SSML 神经语音）"), std::string::npos);

    auto offline2 = std::make_unique<FakeEngine>("离线 espeak-ng");
    auto online2 = std::make_unique<FakeEngine>("在线 SSML 神经语音");
    // off moves on to the second pair here, so the count below is that of the newly installed
    // offline engine.
    off = offline2.get();
    online2->fail_with("连接语音服务超时");
    settings.fallback_offline = true;
    install(std::move(offline2), std::move(online2), settings);
    r = generate({{"text", "你好"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(off->asked().size(), 1u);
    const std::string log = printed();
    EXPECT_NE(log.find("在线 SSML 神经语音 失败，按设置改用离线语音: 连接语音服务超时"),
              std::string::npos)
        << log;
    // The success line names the engine that really spoke, and counts the text in characters: two
    // for 你好, not its six bytes.
    EXPECT_NE(log.find("（离线 espeak-ng，2 字）"), std::string::npos) << log;
}

TEST_F(GenerateRoutesTest, OnlineEngineSpeaksWhenItWorks) {
    auto offline = std::make_unique<FakeEngine>("离线 espeak-ng");
    auto online = std::make_unique<FakeEngine>("在线 OpenAI 兼容语音");
    FakeEngine* off = offline.get();
    FakeEngine* on = online.get();
    SpeechSettings settings;
    settings.engine = EngineKind::openai;
    // Even with the fallback on, the offline engine is not asked while the online one succeeds.
    settings.fallback_offline = true;
    install(std::move(offline), std::move(online), settings);
    EXPECT_EQ(generate({{"text", "你好"}}).status, 200);
    EXPECT_EQ(on->asked().size(), 1u);
    EXPECT_TRUE(off->asked().empty());
    EXPECT_NE(printed().find("（在线 OpenAI 兼容语音，2 字）"), std::string::npos);
}

TEST_F(GenerateRoutesTest, SpeechFilesStayInsideTheFolder) {
    install_fake();
    ASSERT_EQ(generate({{"text", "你好"}}).status, 200);
    // From here on the test lays out things that must not be served: a nested folder with a file,
    // a hidden file, a file outside the folder, and links from inside to that file and to the web
    // folder.
    stdfs::create_directories(speech_folder() / "styles" / "甲");
    ASSERT_TRUE(fs::write_file_atomic(speech_folder() / "styles" / "甲" / "features.json", "{}"));
    ASSERT_TRUE(fs::write_file_atomic(speech_folder() / ".hidden.mp3", "hidden"));
    ASSERT_TRUE(fs::write_file_atomic(dir_ / "secret.txt", "secret-content"));
    stdfs::create_symlink(dir_ / "secret.txt", speech_folder() / "link.mp3");
    stdfs::create_symlink(dir_ / "web", speech_folder() / "webdir");

    // The targets try plain and encoded dots and slashes; %E7%94%B2 is the UTF-8 form of 甲, so
    // those rows name a file that does exist. In the last row %00 is a zero byte: code that ended
    // the name there would find the real mp3 made above.
    const char* table[] = {
        "/speech/..%2Fsecret.txt",
        "/speech/..%2F..%2Fsecret.txt",
        "/speech/%2E%2E",
        "/speech/.",
        "/speech/.hidden.mp3",
        "/speech/styles",
        "/speech/styles%2F%E7%94%B2%2Ffeatures.json",
        "/speech/styles/%E7%94%B2/features.json",
        "/speech/link.mp3",
        "/speech/webdir",
        "/speech/webdir%2Fdata%2Faccounts.json",
        "/speech/missing.mp3",
        "/speech/tts_20260305_080910.mp3%00.txt",
    };
    for (const char* target : table) {
        auto r = browser().get(target);
        EXPECT_EQ(r.status, 404) << target;
        // The status alone is not enough, so the reply must also carry neither the outside file's
        // content nor any file at all.
        EXPECT_EQ(served(r).find("secret-content"), std::string::npos) << target;
        EXPECT_FALSE(r.response.file.has_value()) << target;
    }
    // The control: an ordinary name is still served from the same folder, so the refusals above
    // are not due to the route failing for everything.
    EXPECT_EQ(browser().get("/speech/tts_20260305_080910.mp3").status, 200);
}

TEST_F(GenerateRoutesTest, FileListNeedsLoginAndShowsNewestFirst) {
    install_fake();
    ASSERT_EQ(generate({{"text", "一"}}).status, 200);
    speech_clock_.advance(std::chrono::seconds(1));
    ASSERT_EQ(generate({{"text", "二"}}).status, 200);
    // The second file is newer on disk too.
    const auto older = stdfs::last_write_time(speech_folder() / "tts_20260305_080910.mp3");
    // Disk times come from the system's clock and not from speech_clock_, so the two files could
    // be nearly equal in age. Setting them five seconds apart makes the order certain.
    stdfs::last_write_time(speech_folder() / "tts_20260305_080911.mp3",
                           older + std::chrono::seconds(5));
    // Not an mp3, so it must be missing from the list, which is why exactly two entries are
    // expected below.
    ASSERT_TRUE(fs::write_file_atomic(speech_folder() / "notes.txt", "x"));

    EXPECT_EQ(browser().get("/api/tts/files").status, 401);
    add_teacher("li", "pw-li-123456");
    auto b = logged_in("li", "pw-li-123456");
    auto r = b.get("/api/tts/files");
    ASSERT_EQ(r.status, 200);
    const Json& files = r.json["files"];
    ASSERT_EQ(files.size(), 2u) << files.dump();
    EXPECT_EQ(files[0]["name"], "tts_20260305_080911.mp3");
    EXPECT_EQ(files[0]["url"], "/speech/tts_20260305_080911.mp3");
    EXPECT_EQ(files[1]["name"], "tts_20260305_080910.mp3");
    EXPECT_GT(files[0]["size"].get<int>(), 0);
}

TEST_F(GenerateRoutesTest, EngineInfoMasksTheKeyAndShowsDetailsToAdministratorsOnly) {
    SpeechSettings settings;
    settings.engine = EngineKind::ssml;
    settings.api_key = "sk-secret-abcd";
    settings.region = "eastasia";
    install(std::make_unique<FakeEngine>(), std::make_unique<FakeEngine>("在线 SSML 神经语音"),
            settings);
    EXPECT_EQ(browser().get("/api/tts/engine").status, 401);
    add_teacher("admin1", "pw-admin-123", "admin");
    add_teacher("li", "pw-li-123456");
    auto admin = logged_in("admin1", "pw-admin-123").get("/api/tts/engine");
    ASSERT_EQ(admin.status, 200);
    EXPECT_EQ(admin.json["engine"]["engine"], "ssml");
    // Only the last four characters of the key remain, behind three stars; the body is then
    // searched to show that the front part appears nowhere else.
    EXPECT_EQ(admin.json["engine"]["api_key"], "***abcd");
    EXPECT_EQ(admin.json["engine"]["region"], "eastasia");
    EXPECT_EQ(admin.response.body.find("sk-secret"), std::string::npos);
    auto teacher = logged_in("li", "pw-li-123456").get("/api/tts/engine");
    // A teacher still learns which engine is in use, but the api_key field is left out entirely
    // rather than masked.
    EXPECT_EQ(teacher.json["engine"]["label"], "在线 SSML 神经语音");
    EXPECT_FALSE(teacher.json["engine"].contains("api_key"));
}

}  // namespace
}  // namespace tv::speech

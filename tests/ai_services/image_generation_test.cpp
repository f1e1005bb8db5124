// POST /api/ai/generate-image in-process: the provider's image call, the download from
// another host without the key, the names, the order of checks, and failures that leave no
// file behind.
#include <gtest/gtest.h>

#include "ai_services/media_fixture.hpp"
#include "ai_services/media_generation.hpp"

namespace tv::ai_services {
namespace {
namespace stdfs = std::filesystem;
using tv::testing::Browser;
using tv::testing::FakeConnection;
using tv::testing::FakeRequest;
using tv::testing::Reply;

// Drives the image route through real browser sessions against two fakes: provider_ answers the
// image call with JSON, and the address in that JSON usually points at files_, which serves
// registered bytes by path. A test first calls use_media() to write the configuration, then sets
// the provider's answer, logs in and posts. The handlers, configuration and request lists live for
// the whole test, so loops must restore what an earlier row changed, and counts of requests cover
// all rows so far.
class ImageTest : public tv::testing::MediaFixture {
  protected:
    // The provider answers the image call with this JSON.
    void answer_image(Json answer, int status = 200) {
        // The answer and status are captured by value because the handler runs during a later
        // request, when these parameters are gone.
        provider_.set_handler([answer, status](const FakeRequest&, FakeConnection& c) {
            c.respond_json(status, answer);
        });
    }
    // The explicit Json::array keeps the list an array holding one object, {"data": [{"url":
    // ...}]}; bare braces around a string pair could be read as an object instead.
    Json with_url(const std::string& url) { return {{"data", Json::array({{{"url", url}}})}}; }
    Reply generate(Browser& b, const Json& body) {
        return b.post_json("/api/ai/generate-image", body);
    }
    // The spaces around folder and file name are deliberate: the expected paths below have none,
    // so every test using this body also depends on the trimming.
    const Json body_ = {
        {"prompt", "一只熊猫在竹林里"}, {"targetFolder", " 美术/插图 "}, {"fileName", " 熊猫 "}};
};

TEST_F(ImageTest, PictureIsDownloadedWithoutTheKeyAndServed) {
    use_media();
    answer_image(with_url(host_file("/results/abc.png", tv::testing::png_bytes())));
    Browser b = logged_in("teach", "pw-teach-1");
    Reply r = generate(b, body_);
    ASSERT_EQ(r.status, 200) << r.response.body;
    EXPECT_EQ(r.json, Json({{"success", true},
                            {"imageUrl", "/我的课件/teach/美术/插图/熊猫.png"},
                            {"message", "图片生成成功"}}));
    const stdfs::path file = teacher_dir("teach") / "美术/插图/熊猫.png";
    EXPECT_EQ(read(file), tv::testing::png_bytes());
    // The exact listing, not just the presence of the picture, catches a temporary file left
    // beside it.
    EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"熊猫.png"});

    const auto calls = provider_.requests();
    // This must stop the test on failure, since calls[0] on an empty list would be undefined
    // behaviour.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "POST");
    EXPECT_EQ(calls[0].path, "/v1/images/generations");
    EXPECT_EQ(calls[0].headers.at("authorization"), "Bearer sk-image-key-1234");
    // Comparing the whole object also proves that the target folder and file name are not passed
    // on to the provider.
    EXPECT_EQ(calls[0].json, Json({{"model", "wanx-test"},
                                   {"prompt", "一只熊猫在竹林里"},
                                   {"n", 1},
                                   {"size", "1024x1024"}}));
    // Exactly one download was made. Without this, the key check that follows would pass on an
    // empty request list.
    ASSERT_EQ(files_.requests().size(), 1u);
    expect_no_key_at_file_host();

    // A fresh browser without a login fetches the picture, so the returned address works for
    // anyone who opens the page.
    Reply served = browser().get("/我的课件/teach/美术/插图/熊猫.png");
    ASSERT_EQ(served.status, 200);
    EXPECT_EQ(served.response.headers.get_or("Content-Type"), "image/png");
    const std::string log = printed();
    // Only fragments are searched. The address fragment ends at the colon before the port, so the
    // test does not depend on the port number.
    for (const char* line :
         {"使用wanx-test模型生成图片", "[LAUNCH] 发送图片生成请求到模型：wanx-test",
          "[RESP] 图片生成 API 响应状态：200", "[OK] 图片生成 API 调用成功",
          "🖼️  图片生成成功，URL: http://127.0.0.2:", "📥 下载图片"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(log.find("sk-image-key-1234"), std::string::npos);
}

TEST_F(ImageTest, JpegSavedAsPngKeepsItsNameButIsServedAsJpeg) {
    use_media();
    // The source path has no extension and the file host labels everything
    // application/octet-stream, so neither can tell the server that this is a JPEG.
    answer_image(with_url(host_file("/r/1", tv::testing::jpeg_bytes())));
    Browser b = logged_in("teach", "pw-teach-1");
    Reply r = generate(b, {{"prompt", "p"}, {"targetFolder", "u"}, {"fileName", "poster.PNG"}});
    ASSERT_EQ(r.status, 200) << r.response.body;
    // The .PNG ending is recognised regardless of case and kept as typed, so no second extension
    // is added.
    EXPECT_EQ(r.json["imageUrl"], "/我的课件/teach/u/poster.PNG");
    EXPECT_EQ(read(teacher_dir("teach") / "u/poster.PNG"), tv::testing::jpeg_bytes());
    Reply served = browser().get("/我的课件/teach/u/poster.PNG");
    ASSERT_EQ(served.status, 200);
    // The type follows the stored bytes, not the name: the file ends in .PNG but is sent as
    // image/jpeg.
    EXPECT_EQ(served.response.headers.get_or("Content-Type"), "image/jpeg");
}

TEST(MediaFileName, RequestedNamesGetTheirExtension) {
    // Only the last path component counts, and a foreign extension is extended rather than
    // replaced: a.jpg becomes a.jpg.png. When cleaning leaves nothing, as with "..", the second
    // argument supplies the base name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"海报", "海报.png"},        {"poster.PNG", "poster.PNG"}, {"a.jpg", "a.jpg.png"},
        {"../作业 1", "作业_1.png"}, {"..", "image.png"},          {"x.png.png", "x.png.png"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(media_file_name(in, "image", ".png"), out) << in;
    EXPECT_EQ(media_file_name("第一课/视频", "video", ".mp4"), "视频.mp4");
    EXPECT_EQ(media_file_name("clip.MP4", "video", ".mp4"), "clip.MP4");
}

TEST_F(ImageTest, OrderOfChecks) {
    struct Case {
        const char* name;
        bool text_key;
        bool login;
        Json body;
        int status;
        std::string message;
    };
    // Each call changes one field in a copy of body_, so the other fields stay valid and only that
    // field can cause the refusal.
    const auto with = [this](const char* k, Json v) {
        Json b = body_;
        b[k] = std::move(v);
        return b;
    };
    // The three blank-field rows are not logged in yet still get their field message, which fixes
    // those checks before the 401. They also answer 200 with success false, so a client must read
    // the flag, not the status.
    const std::vector<Case> cases = {
        {"no text key although the image key is set", false, true, body_, 403,
         "所有密钥源均已耗尽（text_model.api_key、temp_key、master_key 均未配置）"},
        {"empty prompt", true, false, with("prompt", ""), 200, "提示词不能为空"},
        {"blank folder", true, false, with("targetFolder", " "), 200, "保存文件夹不能为空"},
        {"blank name", true, false, with("fileName", ""), 200, "文件名不能为空"},
        {"no login", true, false, body_, 401, "未登录"},
        {"folder outside", true, true, with("targetFolder", "../t2"), 400, "无效的文件夹路径"},
        {"not an object", true, true, Json::array({1}), 500, "请求数据不是有效的 JSON 对象"},
    };
    for (const auto& c : cases) {
        // The configuration outlives an iteration, so it is written again to bring back the text
        // key that the first row blanks.
        use_media();
        if (!c.text_key)
            services_->ai->config().update([](Json& cfg) {
                cfg["text_model"]["api_key"] = "";
                return true;
            });
        Browser b = c.login ? logged_in("teach", "pw-teach-1") : browser();
        Reply r = generate(b, c.body);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.response.body;
        EXPECT_EQ(r.json["success"], false) << c.name;
        EXPECT_EQ(r.json["message"], c.message) << c.name;
    }
    EXPECT_TRUE(provider_.requests().empty());
    // The folder "../t2" would resolve to the neighbouring teacher's folder, so that is where a
    // wrongly accepted path would have left the picture.
    EXPECT_FALSE(stdfs::exists(teacher_dir("t2") / "熊猫.png"));
}

TEST_F(ImageTest, SectionRefusals) {
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        Json body;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"section missing", [](Json& c) { c.erase("image_model"); }, body_, "图像模型未配置"},
        {"no model anywhere",
         [](Json& c) {
             // Both the model and the list have to be empty, because a blank model alone falls
             // back to the first entry of available_models.
             c["image_model"]["model"] = "";
             c["image_model"]["available_models"] = Json::array();
         },
         body_, "未指定图像模型"},
        {"no base url", [](Json& c) { c["image_model"]["base_url"] = ""; }, body_,
         "图像模型 base_url 未配置"},
        {"no key", [](Json& c) { c["image_model"]["api_key"] = ""; }, body_,
         "图像模型 api_key 未配置"},
        {"section not an object", [](Json& c) { c["image_model"] = "x"; }, body_,
         "image_model 配置不是对象"},
    };
    Browser b = logged_in("teach", "pw-teach-1");
    for (const auto& c : cases) {
        // Rewrites the whole section, so a row starts complete even after the previous one erased
        // it or turned it into a string.
        use_media();
        services_->ai->config().update([&](Json& cfg) {
            c.change(cfg);
            return true;
        });
        Reply r = generate(b, c.body);
        EXPECT_EQ(r.status, 500) << c.name;
        EXPECT_EQ(r.json["message"], c.message) << c.name;
    }
    EXPECT_TRUE(provider_.requests().empty());
}

TEST_F(ImageTest, ModelChoice) {
    use_media();
    answer_image(with_url(host_file("/p", tv::testing::png_bytes())));
    Browser b = logged_in("teach", "pw-teach-1");
    Json body = body_;
    // A model named in the request wins over the configured one and is sent on unchanged, without
    // being matched against available_models.
    body["model"] = "not-in-the-list";
    ASSERT_EQ(generate(b, body).status, 200);
    // The second request names no model and the configured one is now blank, so the first list
    // entry is expected.
    services_->ai->config().update([](Json& c) {
        c["image_model"]["model"] = "";
        c["image_model"]["available_models"] = Json::array({"first", "second"});
        return true;
    });
    ASSERT_EQ(generate(b, body_).status, 200);
    const auto calls = provider_.requests();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].json["model"], "not-in-the-list");
    EXPECT_EQ(calls[1].json["model"], "first");
}

// Every way the provider or the download can fail gives the same answer and leaves no file
// (and no temporary file) in the folder.
TEST_F(ImageTest, FailuresLeaveNothingBehind) {
    // 3 << 20 is 3145728 bytes, above the fixture's image limit of 1 << 20, or 1048576.
    std::string big(3 << 20, 'x');
    // Overwrites the first 8 bytes with the PNG signature without changing the length, so the
    // size, not the format, is what gets this row refused.
    big.replace(0, 8, "\x89PNG\r\n\x1a\n");
    struct Case {
        const char* name;
        int status;
        Json answer;
    };
    use_media();
    // The rows go from a failed call, through answers without a usable address and schemes that
    // are not fetched, to downloads that fail. The path /nothing is never registered, so the
    // fixture's handler answers it with 404.
    const std::vector<Case> cases = {
        {"provider error", 500, Json{{"error", "busy"}}},
        {"no data", 200, Json{{"id", "x"}}},
        {"empty data", 200, Json{{"data", Json::array()}}},
        {"inline picture only", 200, Json{{"data", Json::array({{{"b64_json", "AAAA"}}})}}},
        {"file address", 200, with_url("file:///etc/passwd")},
        {"script address", 200, with_url("javascript:alert(1)")},
        {"ftp address", 200, with_url("ftp://127.0.0.2/x.png")},
        {"download 404", 200, with_url(files_.origin() + "/nothing")},
        {"download too large", 200, with_url(host_file("/big", big))},
    };
    Browser b = logged_in("teach", "pw-teach-1");
    for (const auto& c : cases) {
        answer_image(c.answer, c.status);
        Reply r = generate(b, body_);
        EXPECT_EQ(r.status, 500) << c.name;
        EXPECT_EQ(r.json["message"], "图片生成失败") << c.name;
        EXPECT_EQ(names_in(teacher_dir("teach") / "美术/插图"), std::vector<std::string>{})
            << c.name;
    }
    expect_no_key_at_file_host();
    const std::string log = printed();
    // The response is the same for all rows, so the log is the only place where the causes can be
    // told apart.
    for (const char* line :
         {"[ERR] 图片生成 API 请求失败：状态码 500", "[WARN] 未找到图片 URL，响应：",
          "[ERR] 下载图片失败: HTTP 404", "[ERR] 下载和保存图片失败: "})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(ImageTest, ASilentFileHostIsGivenUpAfterTheDownloadTimeLimit) {
    use_media();
    files_.set_handler([this](const FakeRequest&, FakeConnection& c) {
        // The download starts well, with status 200 and 100 of the 100000 promised bytes, so only
        // the time limit can end it.
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
        c.send(std::string(100, 'x'));
        files_.gate().wait();  // then says nothing more until the test ends
    });
    answer_image(with_url(files_.origin() + "/slow.png"));
    Browser b = logged_in("teach", "pw-teach-1");
    const auto start = std::chrono::steady_clock::now();
    Reply r = generate(b, body_);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 500);
    // The fixture allows a download 2 seconds; the bound of 10 leaves room for a slow machine
    // while still catching a missing limit.
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(names_in(teacher_dir("teach") / "美术/插图"), std::vector<std::string>{});
    // Releases the handler still blocked in wait(). The checks above are EXPECTs, so this line is
    // reached even when they fail.
    files_.gate().open();
}

TEST_F(ImageTest, AReplacedPictureIsSwappedWhole) {
    use_media();
    put_file("teach", "美术/插图/熊猫.png", "old picture");
    // Nothing is registered at /gone, so the download gets a 404 after the provider has answered
    // successfully.
    answer_image(with_url(files_.origin() + "/gone"));
    Browser b = logged_in("teach", "pw-teach-1");
    ASSERT_EQ(generate(b, body_).status, 500);
    // The failed attempt must not have opened or truncated the existing file under its final name.
    EXPECT_EQ(read(teacher_dir("teach") / "美术/插图/熊猫.png"), "old picture");
    answer_image(with_url(host_file("/new", tv::testing::png_bytes())));
    ASSERT_EQ(generate(b, body_).status, 200);
    EXPECT_EQ(read(teacher_dir("teach") / "美术/插图/熊猫.png"), tv::testing::png_bytes());
}

}  // namespace
}  // namespace tv::ai_services

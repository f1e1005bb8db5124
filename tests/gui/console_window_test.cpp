// The console window built offscreen: its fixed frame, the address lines and what clicks
// do, the pictures and their stand-ins, the close confirmation.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QPixmap>

#include "core/gui/address_panel.hpp"
#include "core/gui/clickable_label.hpp"
#include "core/gui/console_window.hpp"
#include "core/gui/picture_tile.hpp"
#include "core/startup_texts.hpp"
#include "core/window_settings.hpp"
#include "gui/temp_resources.hpp"

namespace tv::gui {
namespace {

// Records what the window asked of the desktop instead of doing it.
struct Recorder {
    std::vector<QString> opened, copied;
    std::vector<std::pair<QString, QString>> informed;
    // What confirm_close will answer. It starts as false, so a close is refused until a test says
    // otherwise.
    bool confirm_answer = false;
    int confirmations = 0, stops = 0;

    // The lambdas hold a pointer to this Recorder, so it has to outlive the window and stay where
    // it is; the tests declare it before the ConsoleWindow, which is therefore destroyed first.
    // The log source hands back an empty queue, which keeps the shared log out of these tests.
    WindowActions actions() {
        WindowActions a;
        a.open_url = [this](const QString& u) { opened.push_back(u); };
        a.copy_url = [this](const QString& u) { copied.push_back(u); };
        a.inform = [this](const QString& t, const QString& x) { informed.emplace_back(t, x); };
        a.confirm_close = [this](QWidget*) {
            ++confirmations;
            return confirm_answer;
        };
        a.close_confirmed = [this] { ++stops; };
        a.log_source = [] { return std::deque<std::string>{}; };
        return a;
    }
};

// Two addresses give two pairs of lines, and the ports are not the http and https defaults, so
// they have to show in the URLs. An empty project_url stands for no address configured.
core::WindowContent content(const std::filesystem::path& resources, std::string project_url) {
    core::WindowContent c;
    c.ips = {"192.168.1.20", "10.0.0.7"};
    c.http_port = 8080;
    c.https_port = 8443;
    c.description = std::string(core::kDescription);
    c.resource_dir = resources;
    c.settings = {"电教室 王老师 分机 8021", std::move(project_url)};
    return c;
}

TEST(ConsoleWindow, FrameAddressesAndWhatClicksDo) {
    TempResources res;
    res.picture("web/img/j.png", 240, 180);  // k.png is missing: its caption stands in
    Recorder rec;
    ConsoleWindow w(content(res.root, ""), rec.actions());
    w.show();

    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Larkspan网站AI生成发布系统"));
    EXPECT_EQ(w.minimumSize(), QSize(900, 1000));
    EXPECT_EQ(w.maximumSize(), QSize(900, 1000));

    std::vector<QString> texts;
    // Each IP gives an http line and then an https line, in the order of ips: 2 x 2 = 4 lines,
    // with indexes 0 and 1 for the first IP.
    for (auto* line : w.addresses()->lines()) texts.push_back(line->text());
    const std::vector<QString> want = {
        "http://192.168.1.20:8080", "https://192.168.1.20:8443  (手势识别等AI场景使用)",
        "http://10.0.0.7:8080", "https://10.0.0.7:8443  (手势识别等AI场景使用)"};
    EXPECT_EQ(texts, want);
    w.addresses()->lines()[1]->click();
    w.addresses()->lines()[2]->click();
    EXPECT_EQ(rec.opened,
              (std::vector<QString>{"https://192.168.1.20:8443", "http://10.0.0.7:8080"}));

    ASSERT_NE(w.addresses()->qr(), nullptr);
    // A click on the QR code copies the first IP's http address instead of opening it.
    w.addresses()->qr()->click();
    EXPECT_EQ(rec.copied, std::vector<QString>{"http://192.168.1.20:8080"});

    auto* log_box = w.findChild<QGroupBox*>();
    ASSERT_NE(log_box, nullptr);
    EXPECT_EQ(log_box->title(), QString::fromUtf8("运行日志"));
    EXPECT_EQ(log_box->font().pointSize(), 12);
    EXPECT_TRUE(log_box->font().bold());
    EXPECT_EQ(w.log_view()->font().family(), QString("Consolas"));
    EXPECT_EQ(w.log_view()->font().pointSize(), 9);
    EXPECT_FALSE(w.log_view()->font().bold());  // not the frame title's bold
    EXPECT_FALSE(w.log_view()->isReadOnly());
    // Measured in line spacings of the font actually in use, so it asks for room for 12 lines
    // whichever font stands in for Consolas.
    EXPECT_GE(w.log_view()->height(), 12 * w.log_view()->fontMetrics().lineSpacing());

    // Found by object name, as are keep_open and caption below: renaming these objects in the
    // window breaks the lookup.
    auto* description = w.findChild<QLabel*>("description");
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->text().toStdString(), std::string(core::kDescription));
    EXPECT_EQ(description->font().pointSize(), 9);
    EXPECT_TRUE(description->wordWrap());
    EXPECT_EQ(description->width(), 780);
    auto* keep_open = w.findChild<QLabel*>("keep_open");
    ASSERT_NE(keep_open, nullptr);
    EXPECT_EQ(keep_open->text(), QString::fromUtf8("请勿关闭此窗口，否则服务将停止。"));

    // j.png at 120 pixels wide; k.png's blue caption in its place, the caption line stays.
    ASSERT_TRUE(w.support_tile()->has_picture());
    // 240x180 scaled by 120 / 240 gives 120x90.
    EXPECT_EQ(w.support_tile()->picture()->pixmap().size(), QSize(120, 90));
    EXPECT_FALSE(w.project_tile()->has_picture());
    EXPECT_EQ(w.project_tile()->picture()->text(), QString::fromUtf8("开源地址"));
    auto* caption = w.project_tile()->findChild<QLabel*>("caption");
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(), QString::fromUtf8("开源地址"));
    EXPECT_EQ(w.project_tile()->picture()->cursor().shape(), Qt::PointingHandCursor);

    w.support_tile()->picture()->click();
    w.project_tile()->picture()->click();  // no address configured: it says so
    ASSERT_EQ(rec.informed.size(), 2u);
    EXPECT_EQ(rec.informed[0].first, QString::fromUtf8("技术支持"));
    EXPECT_EQ(rec.informed[0].second, QString::fromUtf8("电教室 王老师 分机 8021"));
    EXPECT_EQ(rec.informed[1].first, QString::fromUtf8("开源地址"));
    EXPECT_EQ(rec.informed[1].second, QString::fromUtf8(core::kNoProjectUrlText));
    // Still the two address lines from above: neither picture click opened a URL.
    EXPECT_EQ(rec.opened.size(), 2u);
}

TEST(ConsoleWindow, ProjectPictureOpensTheConfiguredAddress) {
    TempResources res;
    Recorder rec;
    ConsoleWindow w(content(res.root, "https://git.school.example/tessivar"), rec.actions());
    w.project_tile()->picture()->click();
    EXPECT_EQ(rec.opened, std::vector<QString>{"https://git.school.example/tessivar"});
    EXPECT_TRUE(rec.informed.empty());
}

TEST(ConsoleWindow, NoAddressStillShowsBothLinesButNoQrCode) {
    TempResources res;
    Recorder rec;
    auto c = content(res.root, "");
    c.ips = {"无法获取 IP"};
    // The default ports, 80 for http and 443 for https, are left out of the URLs, unlike 8080 and
    // 8443 above.
    c.http_port = 80;
    c.https_port = 443;
    ConsoleWindow w(c, rec.actions());
    // One entry in ips, even a message in place of an address, still makes its http and https
    // lines.
    ASSERT_EQ(w.addresses()->lines().size(), 2u);
    EXPECT_EQ(w.addresses()->lines()[0]->text(), QString::fromUtf8("http://无法获取 IP"));
    EXPECT_EQ(w.addresses()->lines()[1]->text(),
              QString::fromUtf8("https://无法获取 IP  (手势识别等AI场景使用)"));
    EXPECT_EQ(w.addresses()->qr(), nullptr);
}

TEST(ConsoleWindow, CloseAsksAndOnlyOkStopsTheService) {
    TempResources res;
    Recorder rec;
    ConsoleWindow w(content(res.root, ""), rec.actions());
    w.show();

    rec.confirm_answer = false;
    EXPECT_FALSE(w.close());  // Cancel: the window stays, the service runs on
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(rec.confirmations, 1);
    EXPECT_EQ(rec.stops, 0);

    rec.confirm_answer = true;
    w.close();
    // Both counters run on from the first attempt: asked twice in all, stopped once, by the
    // accepted close only.
    EXPECT_EQ(rec.confirmations, 2);
    EXPECT_EQ(rec.stops, 1);
}

}  // namespace
}  // namespace tv::gui

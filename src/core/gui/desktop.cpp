/*
 * Runs the Qt side of start-up: the port dialog, error boxes and the console window, behind the
 * DesktopHost interface. open_desktop builds a QtDesktop, which sets up the arguments, the
 * application and the signal watch in that order, and gives it up if no real display was reached.
 * A stop signal ends whichever event loop is running, so the methods look at watch_ to tell a
 * signal from the user's own answer.
 */
#include "core/gui/desktop.hpp"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "core/gui/console_window.hpp"
#include "core/gui/stop_signal_watch.hpp"

namespace tv::gui {
namespace {

// A variable that exists but is empty counts as not set.
bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// The command line QApplication reads; it must outlive the application object.
struct AppArguments {
    AppArguments() {
        storage.emplace_back("tessivar");
        // Without this list Qt aborts the process when the display cannot be reached; the
        // last entry always loads and tells start-up to use console mode instead.
        if (!env_set("QT_QPA_PLATFORM")) {
            // Skipped when QT_QPA_PLATFORM is set, because a -platform argument would override the
            // user's choice. With both display variables set the list becomes
            // "wayland;xcb;offscreen", tried from left to right.
            std::string platforms;
            if (env_set("WAYLAND_DISPLAY")) platforms += "wayland;";
            if (env_set("DISPLAY")) platforms += "xcb;";
            platforms += kFallbackPlatform;
            storage.emplace_back("-platform");
            storage.push_back(platforms);
        }
        // Pointers are taken once storage is complete: another push_back could move the strings
        // and leave argv dangling. argc leaves out the closing null, so the example above gives 3
        // arguments and 4 pointers.
        for (auto& s : storage) argv.push_back(s.data());
        argv.push_back(nullptr);
        argc = static_cast<int>(storage.size());
    }
    static constexpr const char* kFallbackPlatform = "offscreen";

    std::vector<std::string> storage;
    std::vector<char*> argv;
    int argc = 0;
};

class QtDesktop final : public core::DesktopHost {
  public:
    explicit QtDesktop(const sigset_t& stop_signals)
        : app_(args_.argc, args_.argv.data()), watch_(stop_signals) {
        // Closing a start-up dialog must not end the application; the loops here end through an
        // explicit exit.
        QApplication::setQuitOnLastWindowClosed(false);
        QFont base = QApplication::font();
        base.setPointSize(10);
        QApplication::setFont(base);
    }

    // A platform the user chose is accepted whatever it is, even offscreen. Otherwise landing on
    // offscreen means that the display entries before it failed.
    bool reached_display() const {
        return env_set("QT_QPA_PLATFORM") ||
               QGuiApplication::platformName() != QLatin1String(AppArguments::kFallbackPlatform);
    }

    std::optional<int> ask_integer(const std::string& title, const std::string& prompt, int min,
                                   int max) override {
        QInputDialog dialog;
        dialog.setWindowTitle(QString::fromStdString(title));
        dialog.setLabelText(QString::fromStdString(prompt));
        dialog.setInputMode(QInputDialog::IntInput);
        dialog.setIntRange(min, max);
        // Clamped so the initial value is legal: a range of 9000 to 9100 starts at 9000.
        dialog.setIntValue(std::clamp(8080, min, max));  // the prompt's own example
        dialog.setOkButtonText(QStringLiteral("确定"));
        dialog.setCancelButtonText(QStringLiteral("取消"));
        const bool accepted = dialog.exec() == QDialog::Accepted;
        // A signal outranks the answer, so a value accepted just as one arrived is dropped.
        if (!accepted || watch_.received() != 0) return std::nullopt;
        return dialog.intValue();
    }

    void show_error(const std::string& title, const std::string& text) override {
        QMessageBox box(QMessageBox::Critical, QString::fromStdString(title),
                        QString::fromStdString(text), QMessageBox::Ok);
        box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
        box.exec();
    }

    int create_gui(const core::WindowContent& content) override {
        // A signal taken during an earlier dialog has already spent its exit call, and exit has no
        // effect on a loop started later. Without this check the window would open and stay.
        if (watch_.received() != 0) return watch_.received();
        ConsoleWindow window(content, WindowActions::desktop([] { QCoreApplication::exit(0); }));
        window.show();
        QApplication::exec();
        // 0 after a confirmed close, otherwise the number of the signal that ended the loop.
        return watch_.received();
    }

    int stop_signal() const override { return watch_.received(); }

  private:
    // The order of these members matters: app_ keeps references into args_, and the notifier in
    // watch_ needs the application. Destruction runs in reverse.
    AppArguments args_;
    QApplication app_;
    StopSignalWatch watch_;
};

}  // namespace

std::unique_ptr<core::DesktopHost> open_desktop(const sigset_t& stop_signals) {
    if (!env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY")) return nullptr;
    try {
        auto desktop = std::make_unique<QtDesktop>(stop_signals);
        if (!desktop->reached_display()) return nullptr;
        return desktop;
    } catch (const std::exception&) {
        return nullptr;  // without the signal watch the window could not be stopped
    }
}

}  // namespace tv::gui

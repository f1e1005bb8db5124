#pragma once
// A throw-away resource folder for the window's pictures.
#include <stdlib.h>

#include <QImage>
#include <filesystem>
#include <string>

namespace tv::gui {

struct TempResources {
    TempResources() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tv_gui_XXXXXX").string();
        root = ::mkdtemp(tmpl.data());
        std::filesystem::create_directories(root / "web" / "img");
    }
    ~TempResources() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    TempResources(const TempResources&) = delete;
    TempResources& operator=(const TempResources&) = delete;

    // A PNG of the given size: left half red, right half blue.
    void picture(const std::string& relative, int w, int h) const {
        QImage img(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img.setPixel(x, y, x < w / 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
        img.save(QString::fromStdString((root / relative).string()), "PNG");
    }

    std::filesystem::path root;
};

}  // namespace tv::gui

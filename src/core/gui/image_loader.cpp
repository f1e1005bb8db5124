/*
 * Loads a picture file and scales it to a given width, turning each failure into nullopt so that
 * the caller can show something else. Failures after the file is found are thrown inside the
 * function and caught at its end, which gives them one common log line.
 */
#include "core/gui/image_loader.hpp"

#include <QImageReader>
#include <stdexcept>

#include "common/log.hpp"

namespace tv::gui {

// The original width must not be 0. A 400x300 picture at width 120 becomes 120x90; the product is
// formed in 64 bits so that it cannot overflow.
QSize scaled_size(QSize original, int max_width) {
    const auto height = static_cast<long long>(original.height()) * max_width / original.width();
    return {max_width, static_cast<int>(height)};
}

std::optional<QImage> load_and_resize_image(const std::filesystem::path& resource_dir,
                                            const std::string& file_name, int max_width) {
    // Going through char8_t makes the name read as UTF-8 whatever the locale.
    const auto path =
        resource_dir / std::filesystem::path(reinterpret_cast<const char8_t*>(file_name.c_str()));
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    try {
        QImageReader reader(QString::fromStdString(path.string()));
        QImage picture = reader.read();
        if (picture.isNull()) throw std::runtime_error(reader.errorString().toStdString());
        const QSize size = scaled_size(picture.size(), max_width);
        // A very flat picture can truncate to height 0: 1000x5 at width 120 gives 600 / 1000 = 0.
        if (size.isEmpty())
            throw std::runtime_error("缩放后尺寸无效 " + std::to_string(size.width()) + "x" +
                                     std::to_string(size.height()));
        // Qt's smooth scaling: area averaging when shrinking, bilinear when enlarging.
        QImage scaled = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (scaled.isNull()) throw std::runtime_error("缩放失败");
        return scaled;
    } catch (const std::exception& e) {
        log::line("❌ 加载图片 " + file_name + " 失败: " + e.what());
        return std::nullopt;
    }
}

}  // namespace tv::gui

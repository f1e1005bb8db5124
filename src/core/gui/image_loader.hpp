#pragma once
// Pictures of the console window, loaded from the resource folder at a fixed width.
#include <QImage>
#include <filesystem>
#include <optional>
#include <string>

namespace tv::gui {

// The picture resource_dir/file_name scaled to exactly max_width pixels wide (smaller ones
// are enlarged), the height scaled by the same factor and truncated. A missing file gives
// nullopt quietly; one that cannot be read or scaled is logged and gives nullopt.
std::optional<QImage> load_and_resize_image(const std::filesystem::path& resource_dir,
                                            const std::string& file_name, int max_width = 120);

// The size the picture is scaled to: (max_width, height * max_width / width truncated).
QSize scaled_size(QSize original, int max_width);

}  // namespace tv::gui

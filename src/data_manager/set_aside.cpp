/*
 * Copies an existing data file to a time-stamped sibling and logs either the copy's path or the
 * reason it failed; the caller gets no result.
 */
#include "data_manager/set_aside.hpp"

#include <string>
#include <system_error>

#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/time.hpp"

namespace tv::data {

void set_aside(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return;
    auto aside = file;
    // += extends the file name itself, where /= would add a folder level.
    aside += fs::from_utf8(".corrupt-" + timefmt::stamp());
    std::string error;
    if (fs::copy_file_keep_time(file, aside, &error))
        log::line("⚠️ 无法读取的数据文件已另存为: " + fs::to_utf8(aside));
    else
        log::line("⚠️ 无法另存损坏的数据文件 " + fs::to_utf8(file) + ": " + error);
}

}  // namespace tv::data

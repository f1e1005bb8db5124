// Writing a conversion's files: into the work folder first, then moved onto the output
// folder file by file (the page itself last), then the summary of what the folder holds.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "web2local/web_page_processor.hpp"

namespace tv::web2local {
namespace {

const std::string kRule(55, '=');

// Replaces the file's content or throws; the message carries only the file name, not the folder.
void write_bytes(const stdfs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the test has to come after it: a full disk may show only
    // here. A failed open is caught by the same test.
    out.close();
    if (!out) throw std::runtime_error("无法写入文件: " + fs::to_utf8(path.filename()));
}

// Fixed width with one decimal, so the summary's sizes line up: 1536 bytes gives "1.5" with five
// spaces before it.
std::string kb_column(std::uintmax_t bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%8.1f", static_cast<double>(bytes) / 1024.0);
    return buf;
}

// Width is measured with text::length, not in bytes. "app.js" at width 30 gets 24 spaces; a name
// as long as the width or longer is returned uncut.
std::string pad_right(const std::string& name, std::size_t width) {
    const std::size_t n = text::length(name);
    return n >= width ? name : name + std::string(width - n, ' ');
}

// Files directly in a folder, in listing order.
std::vector<stdfs::directory_entry> files_in(const stdfs::path& dir) {
    std::vector<stdfs::directory_entry> out;
    // With an error code nothing is thrown for a folder that is absent or unreadable: the list is
    // empty, or holds what was read before the error.
    std::error_code ec;
    for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) out.push_back(*it);
    return out;
}

}  // namespace

// All files are written to the work folder before the first one is moved, so a failed write throws
// before this method touches the output folder. The summary comes last because it reads written_,
// which the move fills.
void WebPageProcessor::write_output() {
    stdfs::create_directories(work_dir_);
    _write_html();
    _write_css();
    _write_js();
    _write_images();
    move_into_place();
    _print_summary();
}

void WebPageProcessor::_write_html() {
    write_bytes(work_dir_ / "index.html", html);
    log("  [输出] index.html (" + kb(text::length(html)) + " KB)");
}

void WebPageProcessor::_write_css() {
    // Without style blocks no style.css is written, not even an empty one.
    if (css_blocks.empty()) return;
    std::string css = "\n\n/* ===== Combined Styles ===== */\n\n";
    for (std::size_t i = 0; i < css_blocks.size(); ++i) {
        if (i) css += "\n\n";
        css += css_blocks[i];
    }
    // The limit applies to the joined text in bytes, and is checked before the file is created.
    check_size(css.size(), "样式");
    write_bytes(work_dir_ / "style.css", css);
    log("  [输出] style.css (" + kb(text::length(css)) + " KB)");
}

void WebPageProcessor::_write_js() {
    if (!_js_content || _js_content->empty()) return;
    write_bytes(work_dir_ / "app.js", *_js_content);
    log("  [输出] app.js (" + kb(text::length(*_js_content)) + " KB)");
}

void WebPageProcessor::_write_images() {
    if (resources.empty()) return;
    std::string names;
    for (const auto& [name, bytes] : resources) {
        // The name is used as a path below the work folder. Opening a file creates no folders, so
        // any folder in the name must exist already.
        write_bytes(work_dir_ / name, bytes);
        if (!names.empty()) names += ", ";
        names += name;
    }
    log("  [输出] 图片: " + names);
}

void WebPageProcessor::move_into_place() {
    stdfs::create_directories(output_dir / data_dir);
    // Every file below the work folder goes to the same place below the output folder; the
    // page goes last, so the folder never shows a new page without its files.
    std::vector<stdfs::path> files;
    // The walk only collects files and creates the target folders; renaming during it would change
    // the tree being read. Afterwards each file's target folder exists.
    for (auto it = stdfs::recursive_directory_iterator(work_dir_);
         it != stdfs::recursive_directory_iterator(); ++it) {
        const stdfs::path rel = stdfs::relative(it->path(), work_dir_);
        if (it->is_directory()) {
            stdfs::create_directories(output_dir / rel);
        } else if (it->is_regular_file()) {
            files.push_back(rel);
        }
    }
    // Only index.html at the top compares equal; a nested data/index.html stays with the other
    // files. The rest keep their walk order.
    std::stable_partition(files.begin(), files.end(),
                          [](const stdfs::path& p) { return p != "index.html"; });
    for (const stdfs::path& rel : files) {
        std::error_code ec;
        // A rename replaces an existing file of that name but cannot cross file systems, so both
        // folders must be on the same one. A failure stops the loop: files moved earlier stay
        // moved, and the page, being last, has not replaced the old one.
        stdfs::rename(work_dir_ / rel, output_dir / rel, ec);
        if (ec)
            throw std::runtime_error("无法写入文件: " + fs::to_utf8(rel) + " (" + ec.message() +
                                     ")");
    }
    // The answer lists them: the folder's own files, the data folder's, then deeper ones.
    auto rank = [](const std::string& p) {
        // "index.html" ranks 0, "data/a.png" 1, and both "data/x/b.png" and "img/c.png" 2. Equal
        // ranks are ordered by name.
        const auto slashes = std::count(p.begin(), p.end(), '/');
        return slashes == 0 ? 0 : (slashes == 1 && p.starts_with("data/")) ? 1 : 2;
    };
    written_.clear();
    for (const stdfs::path& rel : files) written_.push_back(fs::to_utf8(rel.generic_string()));
    std::sort(written_.begin(), written_.end(), [&](const std::string& a, const std::string& b) {
        return rank(a) != rank(b) ? rank(a) < rank(b) : a < b;
    });
}

// Lists what the folders hold now, so files left from earlier runs are counted too. Deeper files
// come from written_ alone: with data_dir "data", "data/a.png" has one slash and is already
// listed, while "data/x/b.png" has two and is added.
void WebPageProcessor::_print_summary() {
    struct Item {
        std::string name;
        std::uintmax_t size;
    };
    std::vector<Item> items;
    std::error_code ec;
    for (const auto& e : files_in(output_dir))
        items.push_back({fs::to_utf8(e.path().filename()), e.file_size(ec)});
    for (const auto& e : files_in(output_dir / data_dir))
        items.push_back({data_dir + "/" + fs::to_utf8(e.path().filename()), e.file_size(ec)});
    // Files this conversion put into other folders count as well.
    for (const auto& rel : written_)
        if (std::count(rel.begin(), rel.end(), '/') > (rel.starts_with(data_dir + "/") ? 1 : 0))
            items.push_back({rel, stdfs::file_size(output_dir / fs::from_utf8(rel), ec)});
    // Code-point order equals byte order for UTF-8.
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return a.name < b.name; });

    log("\n" + kRule);
    log("  转换完成！");
    log(kRule);
    log("  输出目录: " + shown_output_dir());
    std::uintmax_t total = 0;
    for (const Item& item : items) {
        total += item.size;
        log("    📄 " + pad_right(item.name, 30) + " " + kb_column(item.size) + " KB");
    }
    std::string rule = "  ";
    // The line character takes several bytes in UTF-8, so the string constructor that repeats one
    // char cannot build this.
    for (int i = 0; i < 42; ++i) rule += "─";
    log(rule);
    log("    总计:" + std::string(20, ' ') + kb_column(total) + " KB");
}

// Picks files as the summary does, but with the data folder's name fixed and without sorting:
// top-level files, then the data folder's, then the deeper ones from written, in the order given.
std::vector<std::string> output_files(const stdfs::path& output_dir,
                                      const std::vector<std::string>& written) {
    std::vector<std::string> out;
    for (const auto& e : files_in(output_dir)) out.push_back(fs::to_utf8(e.path().filename()));
    for (const auto& e : files_in(output_dir / "data"))
        out.push_back("data/" + fs::to_utf8(e.path().filename()));
    for (const auto& rel : written)
        if (std::count(rel.begin(), rel.end(), '/') > (rel.starts_with("data/") ? 1 : 0))
            out.push_back(rel);
    return out;
}

}  // namespace tv::web2local

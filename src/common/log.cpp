#include "common/log.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "common/line_writer.hpp"
#include "common/time.hpp"
#include "common/unique_fd.hpp"

namespace tv::log {
namespace {

// Lines waiting for the writer thread; past this many a line is dropped (and counted) rather
// than make a request thread wait for the console or the disk.
constexpr std::size_t kPendingLimit = 10000;

void write_console(std::string_view piece) {
    const char* p = piece.data();
    std::size_t left = piece.size();
    while (left > 0) {
        ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n <= 0) return;  // a console that went away must not fail the caller
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// The one process-wide log sink: the log queue is the only channel to the console window.
struct Sink {
    std::mutex mu;  // orders pieces of all threads: queue and writer see one order
    std::deque<std::string> queue;
    std::size_t queue_limit = 20000;
    std::atomic<bool> echo{true};
    std::mutex file_mu;  // the file, between the writer and install/uninstall
    std::ofstream file;
    std::filesystem::path file_path;
    // Last: it starts a thread that uses the members above, and ends (writing what is
    // left) before they go.
    LineWriter writer{[this](std::string_view piece) { output(piece); }, kPendingLimit};

    // On the writer thread: the console, then the file.
    void output(std::string_view piece) {
        if (echo) write_console(piece);
        std::lock_guard lock(file_mu);
        if (!file.is_open()) return;
        file.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        file.flush();
        file.clear();  // a failing write is ignored; the next one tries again
    }
};

Sink& sink() {
    static Sink s;
    return s;
}

}  // namespace

void write(std::string_view piece) {
    Sink& s = sink();
    std::lock_guard lock(s.mu);
    s.queue.emplace_back(piece);
    while (s.queue.size() > s.queue_limit) s.queue.pop_front();
    // Only handed over here; the writer thread does the slow part.
    s.writer.push(std::string(piece));
}

void flush() {
    sink().writer.flush();
}

std::string one_line(std::string_view text) {
    // The program's own blank lines before and after a line stay; inside the line every
    // control character is shown escaped, so that a value from a request (a user name holding
    // "\n✅ ...", a terminal escape) can never start a line of its own or rewrite the screen.
    std::size_t begin = 0, end = text.size();
    while (begin < end && text[begin] == '\n') ++begin;
    while (end > begin && text[end - 1] == '\n') --end;
    std::string out;
    out.reserve(text.size() + 1);
    out.append(text.substr(0, begin));
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = begin; i < end; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else if (c == 0xc2 && i + 1 < end && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // C1 controls (U+0080..U+009F), among them NEL, a line break to some consoles.
            const auto d = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out.push_back(kHex[d >> 4]);
            out.push_back(kHex[d & 15]);
        } else if (c == 0xe2 && i + 2 < end && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
            // U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR break the line in editors
            // and viewers that follow Unicode.
            out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.append(text.substr(end));
    out.push_back('\n');
    return out;
}

void line(std::string_view text) {
    write(one_line(text));
}

std::filesystem::path install(const std::filesystem::path& logs_dir) {
    Sink& s = sink();
    // Lines from before go where they would have gone then (the console only).
    s.writer.flush();
    std::error_code ec;
    std::filesystem::create_directories(logs_dir, ec);
    const auto path = logs_dir / ("app_" + timefmt::date() + ".log");
    std::ofstream f;
    if (!ec) f.open(path, std::ios::app | std::ios::binary);
    std::filesystem::path used = path;
    if (!f.is_open()) {
        std::string tmpl =
            (std::filesystem::temp_directory_path(ec) / "tessivar_XXXXXX.log").string();
        std::string buf = tmpl;
        {
            const UniqueFd made(::mkstemps(buf.data(), 4));  // opened for appending below
        }
        used = buf;
        f.open(used, std::ios::app | std::ios::binary);
        // Printed before the capture takes over: it reaches the console only.
        std::string msg = "⚠️ 无法写入日志目录 " + logs_dir.string() +
                          "，使用临时文件: " + used.string() + "\n";
        if (s.echo) write_console(msg);
    }
    std::lock_guard lock(s.file_mu);
    s.file = std::move(f);
    s.file_path = used;
    return used;
}

void uninstall() {
    Sink& s = sink();
    s.writer.flush();
    std::lock_guard lock(s.file_mu);
    if (s.file.is_open()) s.file.close();
}

std::filesystem::path current_file() {
    Sink& s = sink();
    std::lock_guard lock(s.file_mu);
    return s.file_path;
}

void set_console_echo(bool on) {
    sink().echo = on;
}

std::deque<std::string> drain() {
    Sink& s = sink();
    std::lock_guard lock(s.mu);
    std::deque<std::string> out;
    out.swap(s.queue);
    return out;
}

void set_queue_limit(std::size_t pieces) {
    Sink& s = sink();
    std::lock_guard lock(s.mu);
    s.queue_limit = pieces == 0 ? 1 : pieces;
    while (s.queue.size() > s.queue_limit) s.queue.pop_front();
}

}  // namespace tv::log

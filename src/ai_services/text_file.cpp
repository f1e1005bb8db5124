/*
 * Reads a file in chunks of 64 KiB, checks each as UTF-8 and turns line ends into "\n" while
 * copying and counting characters. A sequence cut by the end of a chunk is carried into the next
 * one, and one still open at the end of the file is an error. A late failure leaves the earlier
 * text in the result, so ok must be tested first.
 */
#include "ai_services/text_file.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "common/text.hpp"

namespace tv::ai_services {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

// Length of the part of data that does not end inside a multi-byte sequence.
std::size_t complete_prefix(std::string_view data) {
    std::size_t i = data.size();
    for (int back = 0; back < 3 && i > 0; ++back) {
        const auto b = static_cast<unsigned char>(data[i - 1]);
        if ((b & 0xC0) != 0x80) {
            // The lead byte tells the length: a tail of E4 BD is two bytes where E4 needs three,
            // so the cut falls before E4.
            const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            return data.size() - (i - 1) < need ? i - 1 : data.size();
        }
        --i;
    }
    return data.size();
}

}  // namespace

TextFile read_text_file(const std::filesystem::path& path, std::optional<std::size_t> max_chars) {
    TextFile out;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        out.error = std::string("无法打开文件: ") + std::strerror(errno);
        return out;
    }
    std::string carry;
    bool after_cr = false;
    std::string buffer(kChunk, '\0');
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        std::string data = carry + buffer.substr(0, got);
        const std::size_t cut = complete_prefix(data);
        carry = data.substr(cut);
        data.resize(cut);
        if (!text::is_valid_utf8(data)) {
            out.error = "文件内容不是有效的 UTF-8 文本";
            return out;
        }
        for (char c : data) {
            // after_cr outlives the chunk, so a "\r\n" split between two reads still gives one
            // newline.
            if (after_cr && c == '\n') {
                after_cr = false;
                continue;
            }
            after_cr = c == '\r';
            // Continuation bytes are not counted, so the last character within the limit keeps all
            // its bytes. Counting goes on past the limit.
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++out.chars;
            if (!max_chars || out.chars <= *max_chars) out.text += c == '\r' ? '\n' : c;
        }
    }
    if (in.bad()) {
        out.error = "读取文件失败";
        return out;
    }
    if (!carry.empty()) {
        out.error = "文件内容不是有效的 UTF-8 文本（结尾不完整）";
        return out;
    }
    out.ok = true;
    return out;
}

}  // namespace tv::ai_services

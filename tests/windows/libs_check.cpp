// Calls one real function of every third-party library the Windows program links, built
// against the cross-built prefix, and checks each result. Run under Wine by
// scripts/windows/check-libs; prints one line a library and exits non-zero on a failure.
#define PCRE2_CODE_UNIT_WIDTH 8

#include <curl/curl.h>
#include <fmt/format.h>
#include <http_parser.h>
#include <lame/lame.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <pcre2.h>
#include <qrencode.h>
#include <uchardet.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <zip.h>
#include <zlib.h>
#ifdef TV_HAVE_GUMBO
#include <gumbo.h>
#endif

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Check {
    const char* name;
    std::function<std::string(bool&)> run;  // sets ok, returns what it saw
};

std::string hex(const unsigned char* p, unsigned n) {
    std::string out;
    for (unsigned i = 0; i < n; ++i) out += fmt::format("{:02x}", p[i]);
    return out;
}

// Text converted with an ICU converter; empty on failure.
std::string icu_convert(const char* to, const char* from, const std::string& in) {
    UErrorCode err = U_ZERO_ERROR;
    std::vector<char> out(in.size() * 4 + 16);
    const int32_t n = ucnv_convert(to, from, out.data(), static_cast<int32_t>(out.size()),
                                   in.data(), static_cast<int32_t>(in.size()), &err);
    if (U_FAILURE(err)) return {};
    return std::string(out.data(), static_cast<std::size_t>(n));
}

const std::string kChinese =
    "老师在课堂上打开网页，学生用平板电脑提交答案。这个页面使用简体中文编码保存，"
    "检测程序应该能够识别出它的字符集。今天的作业是阅读课文并回答问题，请同学们认真完成。"
    "学校的网络比较慢，所以所有的文件都保存在老师的电脑上，不需要连接互联网。";

std::string check_openssl(bool& ok) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest("abc", 3, md, &n, EVP_sha256(), nullptr);
    const std::string sha = hex(md, n);
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_server_method()),
                                                          SSL_CTX_free);
    unsigned char rnd[16];
    const bool random = RAND_bytes(rnd, sizeof rnd) == 1;
    ok = sha == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" &&
         ctx != nullptr && random;
    return fmt::format("{} sha256(abc)={} tls-context={} random={}",
                       OpenSSL_version(OPENSSL_VERSION), sha.substr(0, 16), ctx != nullptr, random);
}

std::string check_curl(bool& ok) {
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    const bool has_ssl = (v->features & CURL_VERSION_SSL) != 0;
    const bool has_zlib = (v->features & CURL_VERSION_LIBZ) != 0;
    CURL* h = curl_easy_init();
    ok = h != nullptr && has_ssl && has_zlib && std::strncmp(v->ssl_version, "OpenSSL/3", 9) == 0;
    if (h) curl_easy_cleanup(h);
    return fmt::format("libcurl {} ssl={} zlib={}", v->version, v->ssl_version,
                       v->libz_version ? v->libz_version : "none");
}

std::string check_pcre2(bool& ok) {
    // \s must take U+3000 and \w Chinese letters: only with UTF and UCP.
    const char* pattern = R"(^\s*(\w+)\s*$)";
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                   PCRE2_UTF | PCRE2_UCP, &code, &offset, nullptr);
    if (!re) return "compile failed";
    const int jit = pcre2_jit_compile(re, PCRE2_JIT_COMPLETE);
    const std::string subject = "\u3000中文\u3000";
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(re, nullptr);
    const int rc = pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                               0, md, nullptr);
    std::string group;
    if (rc >= 2) {
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        group = subject.substr(ov[2], ov[3] - ov[2]);
    }
    pcre2_match_data_free(md);
    pcre2_code_free(re);
    ok = rc == 2 && group == "中文";
    return fmt::format("match={} group-bytes={} jit={}", rc, group.size(),
                       jit == 0 ? "on" : fmt::format("unavailable ({})", jit));
}

std::string check_libzip(bool& ok) {
    // Write an archive into a memory buffer, then open that buffer and read the entry back.
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* mem = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_source_keep(mem);
    zip_t* za = zip_open_from_source(mem, ZIP_TRUNCATE, &error);
    if (!za) return "open for writing failed";
    const std::string text(2000, 'a');
    zip_source_t* entry = zip_source_buffer(za, text.data(), text.size(), 0);
    zip_file_add(za, "作业/答案.txt", entry, ZIP_FL_ENC_UTF_8);
    if (zip_close(za) != 0) return "close failed";
    zip_stat_t st;
    zip_source_stat(mem, &st);
    std::vector<char> bytes(st.size);
    zip_source_open(mem);
    zip_source_read(mem, bytes.data(), bytes.size());
    zip_source_close(mem);
    zip_source_free(mem);

    zip_source_t* again = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* zr = zip_open_from_source(again, ZIP_RDONLY, &error);
    if (!zr) return "open of the buffer failed";
    std::string back(text.size(), '\0');
    zip_file_t* f = zip_fopen(zr, "作业/答案.txt", 0);
    const zip_int64_t n = f ? zip_fread(f, back.data(), back.size()) : -1;
    if (f) zip_fclose(f);
    const zip_int64_t entries = zip_get_num_entries(zr, 0);
    zip_close(zr);
    ok = n == static_cast<zip_int64_t>(text.size()) && back == text && entries == 1 &&
         bytes.size() < text.size();
    return fmt::format("libzip {} archive={} bytes entries={} read-back={}", zip_libzip_version(),
                       bytes.size(), entries, n);
}

std::string check_zlib(bool& ok) {
    const std::string text(1000, 'z');
    uLongf clen = compressBound(text.size());
    std::vector<Bytef> c(clen);
    compress(c.data(), &clen, reinterpret_cast<const Bytef*>(text.data()), text.size());
    uLongf dlen = text.size();
    std::string d(dlen, '\0');
    uncompress(reinterpret_cast<Bytef*>(d.data()), &dlen, c.data(), clen);
    ok = d == text && clen < 100;
    return fmt::format("zlib {} 1000 -> {} bytes", zlibVersion(), clen);
}

std::string check_uchardet(bool& ok) {
    const std::string gbk = icu_convert("GBK", "UTF-8", kChinese);
    uchardet_t ud = uchardet_new();
    uchardet_handle_data(ud, gbk.data(), gbk.size());
    uchardet_data_end(ud);
    const std::string charset = uchardet_get_charset(ud);
    uchardet_delete(ud);
    ok = !gbk.empty() && charset == "GB18030";
    return fmt::format("{} bytes of GBK detected as {}", gbk.size(), charset);
}

std::string check_qrencode(bool& ok) {
    QRcode* qr = QRcode_encodeString("http://192.168.1.20:8080/", 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!qr) return "encode failed";
    const int version = qr->version, width = qr->width;
    QRcode_free(qr);
    ok = width == 17 + 4 * version;
    return fmt::format("version {} width {}", version, width);
}

std::string check_lame(bool& ok) {
    lame_global_flags* gf = lame_init();
    lame_set_num_channels(gf, 1);
    lame_set_in_samplerate(gf, 22050);
    lame_set_mode(gf, MONO);
    lame_set_brate(gf, 64);
    const int init = lame_init_params(gf);
    std::vector<short> pcm(22050);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<short>((i % 50) * 400);
    std::vector<unsigned char> mp3(pcm.size() * 5 / 4 + 7200);
    int n = lame_encode_buffer(gf, pcm.data(), nullptr, static_cast<int>(pcm.size()), mp3.data(),
                               static_cast<int>(mp3.size()));
    if (n >= 0) n += lame_encode_flush(gf, mp3.data() + n, static_cast<int>(mp3.size()) - n);
    lame_close(gf);
    ok = init == 0 && n > 1000;
    return fmt::format("LAME {} one second -> {} bytes of MP3", get_lame_version(), n);
}

std::string check_icu(bool& ok) {
    const bool ideographic_space = u_isspace(0x3000);
    const bool nbsp = u_isUWhiteSpace(0x00A0);
    const bool han_alnum = u_isalnum(0x4E2D);
    // Simple per-character lower-casing, beyond ASCII.
    const bool lower = u_tolower(0x0410) == 0x0430 && u_tolower(0x00C4) == 0x00E4;
    UChar upper[] = {0x0130, 0x0049, 0};
    UChar out[8];
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = u_strToLower(out, 8, upper, -1, "", &err);
    const std::string round = icu_convert("UTF-8", "GBK", icu_convert("GBK", "UTF-8", kChinese));
    ok = ideographic_space && nbsp && han_alnum && lower && U_SUCCESS(err) && n == 3 &&
         round == kChinese;
    return fmt::format(
        "ICU {} isspace(U+3000)={} isalnum(U+4E2D)={} tolower ok={} strToLower(İI) length={} "
        "GBK round trip={}",
        U_ICU_VERSION, ideographic_space, han_alnum, lower, n, round == kChinese);
}

std::string check_fmt(bool& ok) {
    const std::string s = fmt::format("{:>5}|{}|{:.2f}", 42, "中文", 3.14159);
    ok = s == "   42|中文|3.14";
    return fmt::format("fmt {} -> [{}]", FMT_VERSION, s);
}

std::string check_http_parser(bool& ok) {
    struct Seen {
        std::string url;
    } seen;
    http_parser_settings settings;
    http_parser_settings_init(&settings);
    settings.on_url = [](http_parser* p, const char* at, size_t len) {
        static_cast<Seen*>(p->data)->url.append(at, len);
        return 0;
    };
    http_parser parser;
    http_parser_init(&parser, HTTP_REQUEST);
    parser.data = &seen;
    const std::string req = "GET /api/files?path=a HTTP/1.1\r\nHost: x\r\n\r\n";
    const size_t n = http_parser_execute(&parser, &settings, req.data(), req.size());
    ok = n == req.size() && parser.method == HTTP_GET && seen.url == "/api/files?path=a";
    return fmt::format("http_parser {}.{}.{} url={}", HTTP_PARSER_VERSION_MAJOR,
                       HTTP_PARSER_VERSION_MINOR, HTTP_PARSER_VERSION_PATCH, seen.url);
}

#ifdef TV_HAVE_GUMBO
std::string check_gumbo(bool& ok) {
    GumboOutput* out = gumbo_parse("<p class=q>题目<b>一</b>");
    const GumboNode* html = out->root;
    const GumboNode* body = static_cast<GumboNode*>(html->v.element.children.data[1]);
    const GumboNode* p = static_cast<GumboNode*>(body->v.element.children.data[0]);
    const GumboAttribute* cls = gumbo_get_attribute(&p->v.element.attributes, "class");
    ok = p->v.element.tag == GUMBO_TAG_P && cls && std::strcmp(cls->value, "q") == 0;
    gumbo_destroy_output(&kGumboDefaultOptions, out);
    return fmt::format("<p class={}> found", cls ? cls->value : "?");
}
#endif

}  // namespace

int main() {
    const std::vector<Check> checks = {
        {"openssl", check_openssl},
        {"curl", check_curl},
        {"pcre2", check_pcre2},
        {"libzip", check_libzip},
        {"zlib", check_zlib},
        {"uchardet", check_uchardet},
        {"qrencode", check_qrencode},
        {"lame", check_lame},
        {"icu", check_icu},
        {"fmt", check_fmt},
        {"http_parser", check_http_parser},
#ifdef TV_HAVE_GUMBO
        {"gumbo", check_gumbo},
#endif
    };
    int passed = 0, failed = 0;
    for (const Check& c : checks) {
        bool ok = false;
        const std::string seen = c.run(ok);
        std::printf("%s %s: %s\n", ok ? "ok  " : "FAIL", c.name, seen.c_str());
        (ok ? passed : failed)++;
    }
    std::printf("libs-check: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

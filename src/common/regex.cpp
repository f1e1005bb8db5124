#include "common/regex.hpp"

#include <cctype>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

#include "common/text.hpp"

namespace tv {
namespace {

// Back-tracking budget: a hostile pattern/page pair fails as "no match" instead of hanging.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kDepthLimit = 1'000'000;
constexpr uint32_t kHeapLimitKiB = 256 * 1024;
// JIT stack per thread: the default 32 KiB is too small for group repeats over big pages.
constexpr PCRE2_SIZE kJitStackStart = 32 * 1024;
constexpr PCRE2_SIZE kJitStackMax = 16 * 1024 * 1024;

struct JitStack {
    pcre2_jit_stack* stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
    ~JitStack() { pcre2_jit_stack_free(stack); }
};

// A JIT stack must not be shared by threads matching at the same time, while one Regex is.
pcre2_jit_stack* thread_jit_stack(void*) {
    thread_local JitStack s;
    return s.stack;
}

struct MatchDataFree {
    void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataFree>;

}  // namespace

struct Regex::Impl {
    pcre2_code* code = nullptr;
    pcre2_match_context* mctx = nullptr;
    uint32_t captures = 0;

    ~Impl() {
        pcre2_match_context_free(mctx);
        pcre2_code_free(code);
    }

    // One match attempt; returns the match or nullopt (no match, or any matching error such
    // as a hit limit). The subject must already be valid UTF-8.
    std::optional<Match> run(std::string_view subject, std::size_t start, uint32_t options) const {
        MatchData md(pcre2_match_data_create_from_pattern(code, nullptr));
        if (!md) throw std::bad_alloc();
        options |= PCRE2_NO_UTF_CHECK;
        auto call = [&](uint32_t extra) {
            return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                               start, options | extra, md.get(), mctx);
        };
        int rc = call(0);
        // Out of JIT stack: the interpreter works from the heap and may still finish.
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT) rc = call(PCRE2_NO_JIT);
        if (rc < 0) return std::nullopt;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
        Match m;
        m.groups.resize(captures + 1);
        for (uint32_t i = 0; i <= captures; ++i) {
            if (i >= static_cast<uint32_t>(rc) || ov[2 * i] == PCRE2_UNSET) continue;
            m.groups[i] = subject.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]);
        }
        m.begin = ov[0];
        m.end = ov[1];
        // \K inside a look-ahead can report an end before the start; nothing sensible to keep.
        if (m.end < m.begin) return std::nullopt;
        return m;
    }

    // Every match left to right; after an empty match the next one may not be empty at the
    // same place, so the scan always moves on (by whole characters, PCRE2 takes care of that).
    template <typename F>
    void each(std::string_view subject, F&& f) const {
        if (!text::is_valid_utf8(subject)) return;
        std::size_t pos = 0;
        bool last_empty = false;
        while (pos <= subject.size()) {
            auto m = run(subject, pos, last_empty ? PCRE2_NOTEMPTY_ATSTART : 0);
            if (!m || m->end < pos) break;
            last_empty = m->begin == m->end;
            pos = m->end;
            f(*m);
        }
    }
};

Regex::Regex(std::string_view pattern, unsigned flags) : impl_(std::make_unique<Impl>()) {
    uint32_t options = PCRE2_UTF | PCRE2_UCP;
    if (flags & kCaseless) options |= PCRE2_CASELESS;
    if (flags & kMultiline) options |= PCRE2_MULTILINE;
    if (flags & kDotAll) options |= PCRE2_DOTALL;
    int err = 0;
    PCRE2_SIZE err_at = 0;
    impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                options, &err, &err_at, nullptr);
    if (!impl_->code) {
        PCRE2_UCHAR msg[256];
        pcre2_get_error_message(err, msg, sizeof msg);
        throw std::invalid_argument(std::string(reinterpret_cast<char*>(msg)) + " at offset " +
                                    std::to_string(err_at));
    }
    // Without JIT support the interpreter does the work; nothing to report.
    pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);
    pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &impl_->captures);
    impl_->mctx = pcre2_match_context_create(nullptr);
    if (!impl_->mctx) throw std::bad_alloc();
    pcre2_set_match_limit(impl_->mctx, kMatchLimit);
    pcre2_set_depth_limit(impl_->mctx, kDepthLimit);
    pcre2_set_heap_limit(impl_->mctx, kHeapLimitKiB);
    pcre2_jit_stack_assign(impl_->mctx, thread_jit_stack, nullptr);
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::string Regex::quote(std::string_view literal) {
    std::string out;
    out.reserve(literal.size() * 2);
    for (const char c : literal) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || std::isalnum(u) || c == '_') {
            out += c;
        } else if (u < 0x20 || u == 0x7f) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x{";
            out += kHex[u >> 4];
            out += kHex[u & 15];
            out += '}';
        } else {
            out += '\\';
            out += c;
        }
    }
    return out;
}

bool Regex::full_match(std::string_view subject) const {
    if (!text::is_valid_utf8(subject)) return false;
    return impl_->run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED).has_value();
}

std::optional<Regex::Match> Regex::search(std::string_view subject, std::size_t start) const {
    if (start > subject.size() || !text::is_valid_utf8(subject)) return std::nullopt;
    // A start inside a character cannot be matched from.
    if (start < subject.size() && (static_cast<unsigned char>(subject[start]) & 0xC0) == 0x80) {
        return std::nullopt;
    }
    return impl_->run(subject, start, 0);
}

std::vector<Regex::Match> Regex::find_all(std::string_view subject) const {
    std::vector<Match> out;
    impl_->each(subject, [&](const Match& m) { out.push_back(m); });
    return out;
}

std::string Regex::replace(std::string_view subject,
                           const std::function<std::string(const Match&)>& fn) const {
    std::string out;
    std::size_t last = 0;
    impl_->each(subject, [&](const Match& m) {
        // A match starting before the previous end (possible with \K) keeps the text once.
        if (m.begin >= last) out.append(subject.substr(last, m.begin - last));
        out.append(fn(m));
        last = std::max(last, m.end);
    });
    out.append(subject.substr(last));
    return out;
}

}  // namespace tv

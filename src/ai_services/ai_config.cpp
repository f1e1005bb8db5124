/*
 * Holds the AI configuration in memory and picks the key and the model for text calls from it. The
 * first access builds the record from the defaults and config.ini; later reads and changes work on
 * that record under one mutex. select_ai_key copies the key texts out and decides after releasing
 * the lock, while get_next_model_and_suffix keeps it, because it also moves the shared list
 * position.
 */
#include "ai_services/ai_config.hpp"

#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "ai_services/ini_overrides.hpp"
#include "common/log.hpp"
#include "common/regex.hpp"
#include "common/text.hpp"
#include "common/time.hpp"

namespace tv::ai_services {
namespace {

// A missing or non-object section reads as empty text, so callers need only one test for "not
// configured".
std::string text_at(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    return json::string_or(object, key);
}

// "%Y-%m-%d %H:%M:%S" as local time; nullopt when the text is not a valid date-time.
std::optional<std::chrono::system_clock::time_point> parse_expiry(const std::string& s) {
    static const Regex form(
        R"(([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})\s+([0-9]{1,2}):([0-9]{1,2}):([0-9]{1,2}))");
    if (!form.full_match(s)) return std::nullopt;
    const auto m = form.search(s);
    int v[6];
    // The pattern allows at most four digits per group, so stoi can neither fail nor overflow.
    for (int i = 0; i < 6; ++i) v[i] = std::stoi(std::string(m->group(i + 1)));
    const int year = v[0], month = v[1], day = v[2];
    if (year < 1 || month < 1 || month > 12 || day < 1 || v[3] > 23 || v[4] > 59 || v[5] > 59)
        return std::nullopt;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // mktime would quietly turn an impossible date into a later one, so the day is checked first:
    // 2024-02-29 passes (28 + 1), 2023-02-29 does not.
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = v[3];
    tm.tm_min = v[4];
    tm.tm_sec = v[5];
    // A negative value lets the library work out whether daylight saving time applies on that
    // date.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    // Saturated: "9999-12-31 23:59:59" (a way of saying "never") lies beyond 2262, where a
    // time_point of nanoseconds ends, and must stay later than now.
    return timefmt::from_epoch_seconds(t);
}

}  // namespace

// A variable that is set but empty gives an empty string, not nullopt; the caller has to tell the
// two apart.
EnvLookup process_environment() {
    return [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v) return std::nullopt;
        return std::string(v);
    };
}

std::string key_tail(std::string_view key) {
    const std::size_t n = text::length(key);
    if (n <= 4) return {};
    return text::substr(key, n - 4);
}

// "abcdefgh" becomes "***efgh", while "abcd" becomes just "***".
std::string mask_key(std::string_view key) {
    if (key.empty()) return {};
    return "***" + key_tail(key);
}

bool is_masked_key(const Json& value) {
    return value.is_string() && text::starts_with(value.get_ref<const std::string&>(), "***");
}

// Only stores its inputs; the disk is not read until built() runs. The clock is kept by reference
// and must outlive the store.
AiConfigStore::AiConfigStore(Paths paths, Json defaults, const Clock& clock)
    : paths_(std::move(paths)), defaults_(std::move(defaults)), clock_(clock) {}

Json& AiConfigStore::built() {
    if (record_) return *record_;
    Json config = defaults_;
    try {
        const auto ini = load_config(paths_);
        apply_ini_overrides(config, ini ? &*ini : nullptr);
    } catch (const std::exception& e) {
        log::line(std::string("[WARN] 应用 config.ini 覆盖失败，使用内嵌配置: ") + e.what());
        // Overrides may have been applied in part before the exception, so the record starts again
        // from the clean defaults.
        config = defaults_;
    }
    if (!config.contains("current_model_index")) config["current_model_index"] = 0;
    record_ = std::move(config);
    log::line("使用硬编码的 AI 配置");
    return *record_;
}

Json AiConfigStore::get_ai_config() {
    std::lock_guard lock(lock_);
    return built();
}

bool AiConfigStore::save_ai_config(Json config) {
    std::lock_guard lock(lock_);
    built();
    // The given record replaces the old one whole; nothing is merged, so a section it lacks is
    // gone.
    record_ = std::move(config);
    return true;
}

// change works on a copy, so a false answer or an exception leaves the record untouched. It runs
// with the mutex held, and the mutex is not recursive: calling a locking method of this store from
// inside it would deadlock.
bool AiConfigStore::update(const std::function<bool(Json&)>& change) {
    std::lock_guard lock(lock_);
    Json copy = built();
    if (!change(copy)) return false;
    record_ = std::move(copy);
    return true;
}

KeyChoice AiConfigStore::select_ai_key() {
    std::string own, temp, expiry, master;
    {
        std::lock_guard lock(lock_);
        const Json& config = built();
        own = text_at(config.value("text_model", Json()), "api_key");
        temp = text_at(config, "temp_key");
        expiry = text_at(config, "temp_key_expiry");
        master = text_at(config, "master_key");
    }
    const auto chosen = [](std::string key, const char* label, const char* source) {
        log::line(std::string("[KEY] 使用 ") + label + " (***" + key_tail(key) + ")");
        return KeyChoice{true, {}, std::move(key), source};
    };
    if (!own.empty()) return chosen(std::move(own), "text_model.api_key", "text_model");
    if (!temp.empty()) {
        // A temporary key without an expiry is valid without limit. One whose expiry cannot be
        // parsed is passed over, and the master key is tried next.
        if (expiry.empty()) return chosen(std::move(temp), "temp_key", "temp");
        if (const auto until = parse_expiry(expiry)) {
            // At exactly the expiry time the key is still accepted.
            if (clock_.system_now() > *until)
                log::line("[KEY] temp_key 已过期，尝试下一级");
            else
                return chosen(std::move(temp), "temp_key", "temp");
        }
    }
    if (!master.empty()) return chosen(std::move(master), "master_key", "master");
    return {
        false, "所有密钥源均已耗尽（text_model.api_key、temp_key、master_key 均未配置）", {}, {}};
}

ModelChoice AiConfigStore::get_next_model_and_suffix() {
    std::string model;
    {
        std::lock_guard lock(lock_);
        Json& config = built();
        const Json none = Json::object();
        auto section = config.find("text_model");
        const Json& text = section == config.end() || section->is_null() ? none : *section;
        if (!text.is_object()) throw std::runtime_error("text_model 配置不是对象");
        const Json fixed = text.value("model", Json());
        const Json list = text.value("available_models", Json());
        // A fixed model wins over the list and leaves the list position alone.
        if (json::truthy(fixed)) {
            if (!fixed.is_string()) throw std::runtime_error("text_model.model 不是文本");
            model = fixed.get<std::string>();
        } else if (!json::truthy(list)) {
            model = kFallbackTextModel;
        } else {
            if (!list.is_array()) throw std::runtime_error("text_model.available_models 不是列表");
            const Json index = config.value("current_model_index", Json(0));
            const long long i = index.is_number_integer() ? index.get<long long>() : 0;
            const long long n = static_cast<long long>(list.size());
            // The remainder of a negative number is negative in C++, hence the second step: with
            // three models, index 4 gives 1, and index -1 gives (-1 + 3) % 3 = 2.
            const long long at = ((i % n) + n) % n;
            const Json& pick = list[static_cast<std::size_t>(at)];
            if (!pick.is_string())
                throw std::runtime_error("text_model.available_models 含非文本项");
            model = pick.get<std::string>();
            // Stored already wrapped into 0 to n - 1, so the number does not grow: index 4 of
            // three models stores 2. Reading and advancing under the one lock keeps two callers
            // from taking the same position.
            config["current_model_index"] = (i + 1) % n < 0 ? (i + 1) % n + n : (i + 1) % n;
        }
    }
    const std::size_t n = text::length(model);
    // "qwen3.5-flash" gives "flash"; a name shorter than five characters is its own suffix.
    return {model, n < 5 ? model : text::substr(model, n - 5)};
}

}  // namespace tv::ai_services

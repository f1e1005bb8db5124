#pragma once
// The one AI configuration of the process: provider addresses, model names and API keys for
// the four kinds of model, and the site settings. Built on first use from the built-in
// defaults (with the keys the environment gave at start) and config.ini; changed only in
// memory afterwards. One lock guards it; nobody holds it during a network call, callers get
// copies.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/paths.hpp"

namespace tv::ai_services {

// Reads one environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
EnvLookup process_environment();

// The built-in record; `master_key`, `temp_key` and `temp_key_expiry` come from AI_MASTER_KEY,
// AI_TEMP_KEY and AI_TEMP_KEY_EXPIRY when those are set and not empty.
Json default_ai_config(const EnvLookup& env);

// The model used when the text section names none and lists none.
inline constexpr const char* kFallbackTextModel = "qwen3.5-flash";

struct KeyChoice {
    bool ok = false;
    std::string message;  // why no key, on failure
    std::string key;
    std::string source;  // "text_model", "temp" or "master"; empty on failure
};

struct ModelChoice {
    std::string model;
    std::string suffix;  // the last five characters of the model, for file names
};

class AiConfigStore {
  public:
    AiConfigStore(Paths paths, Json defaults, const Clock& clock = real_clock());
    AiConfigStore(const AiConfigStore&) = delete;
    AiConfigStore& operator=(const AiConfigStore&) = delete;

    // A copy of the record, built on the first call (the only call that reads the disk).
    Json get_ai_config();
    // The built-in record the first call starts from (never changes).
    const Json& defaults() const { return defaults_; }
    // Replaces the record in memory.
    bool save_ai_config(Json config);
    // Runs change on the record under the lock; a false answer leaves the record as it was.
    bool update(const std::function<bool(Json&)>& change);

    // The key for text-model calls: the text section's own, an unexpired temporary key, or
    // the master key, in that order. Logs which one (by its last four characters only).
    KeyChoice select_ai_key();
    // The text model for the next call; walks `available_models` when `model` is empty.
    // Throws std::runtime_error when the text section has a form nothing can be read from.
    ModelChoice get_next_model_and_suffix();

  private:
    Json& built();  // with lock_ held

    Paths paths_;
    Json defaults_;
    const Clock& clock_;  // judges the temporary key's expiry
    std::mutex lock_;
    std::optional<Json> record_;
};

// "***" and the last four characters of a non-empty key ("" stays ""). A key of four
// characters or fewer shows none of them, so no key is ever shown whole.
std::string mask_key(std::string_view key);
// The last four characters of a key longer than four characters, else "".
std::string key_tail(std::string_view key);
// True for the masked form a client got back from the configuration endpoint.
bool is_masked_key(const Json& value);

}  // namespace tv::ai_services

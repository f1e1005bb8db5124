/*
 * Keeps a JSON object of named values with a flag that set, erase and clear raise on a change and
 * load lowers again.
 */
#include "common/session_data.hpp"

namespace tv {

const Json* SessionData::get(std::string_view key) const {
    auto it = data_.find(key);
    return it == data_.end() ? nullptr : &*it;
}

std::string SessionData::get_string(std::string_view key) const {
    const Json* v = get(key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

void SessionData::set(std::string key, Json value) {
    data_[std::move(key)] = std::move(value);
    modified_ = true;
}

void SessionData::erase(std::string_view key) {
    auto it = data_.find(key);
    // Erasing an absent key is no change, so the flag stays as it was.
    if (it != data_.end()) {
        data_.erase(it);
        modified_ = true;
    }
}

void SessionData::clear() {
    if (!data_.empty()) modified_ = true;
    data_ = Json::object();
}

void SessionData::load(Json object) {
    data_ = std::move(object);
    modified_ = false;
}

}  // namespace tv

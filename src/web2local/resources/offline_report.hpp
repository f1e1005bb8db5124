#pragma once
// What one conversion's resource stages achieved: the copies made, what was refused or
// failed and why, and the references the page still makes to other servers. A page with
// such references will not work in a classroom without internet, and the teacher is told.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"

namespace tv::web2local {

struct OfflineReport {
    struct Entry {
        std::string address;
        std::string reason;
    };
    std::vector<std::pair<std::string, std::string>> localized;  // address → local path
    std::vector<Entry> refused;        // not downloaded on purpose (caps, guard, paths, size)
    std::vector<Entry> failed;         // tried and not received (status, time-out, network)
    std::vector<std::string> outside;  // still referenced from the page, not local

    bool offline_ready() const { return outside.empty(); }
    // The lines about what was refused or failed (the verdict on offline use comes from the
    // check of the written copy).
    std::vector<std::string> lines() const;
    Json to_json() const;
};

// Addresses on other servers that the page still loads (scripts, style sheets, pictures,
// media, fonts, frames); links the reader follows by hand (<a href>) do not count. Each
// address once, in document order.
std::vector<std::string> outside_references(std::string_view html);
// The same for a style sheet's url() and @import references.
std::vector<std::string> outside_css_references(std::string_view css);

}  // namespace tv::web2local

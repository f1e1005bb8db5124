#pragma once
// The shared page templates that administrators keep (ready-made descriptions of pages to
// generate), and the read-only prompt and assignment template lists. Every change of the
// page template list is one read-change-save step of that list alone under the shared lock.
#include <optional>
#include <string>
#include <string_view>

#include "data_manager/shared_data.hpp"
#include "workspace/answer.hpp"
#include "workspace/courseware.hpp"

namespace tv::workspace {

// The fields a create or update request may carry; nullopt = absent.
struct PageTemplateFields {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> subject;
    std::optional<std::string> difficulty;
    std::optional<std::string> category;
    std::optional<std::string> content;
};

class PageTemplates {
  public:
    explicit PageTemplates(data::SharedDataStore& shared) : shared_(shared) {}

    // {"success": true, <list_key>: the list, [] when the shared data lacks it}
    Answer list(std::string_view list_key) const;
    Answer create(const Requester& who, const PageTemplateFields& fields) const;
    Answer update(const Requester& who, std::string_view id,
                  const PageTemplateFields& fields) const;
    Answer remove(const Requester& who, std::string_view id) const;

  private:
    data::SharedDataStore& shared_;
};

}  // namespace tv::workspace

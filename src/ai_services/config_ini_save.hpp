#pragma once
// Writing the AI settings held in memory into the program's config.ini, so that they outlive
// a restart. Only the keys the reader takes from the TEXT, IMAGE, VIDEO and VISION sections
// are written, and only where the file does not already give the same value; everything
// else in the file stays as it was. The file is replaced atomically and readable by its
// owner only, since it holds API keys.
#include <string>

#include "common/json.hpp"
#include "common/paths.hpp"

namespace tv::ai_services {

struct ConfigIniSave {
    int status = 200;
    std::string message;  // for the administrator; never holds a key or a server path
};

// record: the AI configuration as get_ai_config gives it; defaults: the built-in record a
// start begins from.
ConfigIniSave save_config_ini(const Paths& paths, const Json& record, const Json& defaults);

}  // namespace tv::ai_services

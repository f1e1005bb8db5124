#pragma once
// Names of downloaded copies in the data folder: <host>_<file name>, made of letters,
// digits, ".", "_" and "-" only, never holding the user or password part of an address,
// never colliding with a name already given out in the conversion.
#include <set>
#include <string>
#include <string_view>

namespace tv::web2local {

// The name an address would get, before collisions are considered.
std::string base_local_name(std::string_view url);

// Only letters, digits, ".", "_", "-" survive; every other byte becomes "_".
std::string safe_name_chars(std::string_view name);

class LocalNameBook {
  public:
    // A name for url not given out yet ("_1", "_2" … before the extension when taken), and
    // marks it taken.
    std::string claim(std::string_view url);
    // Marks a name taken without an address (files the converter writes itself).
    void reserve(const std::string& name) { taken_.insert(name); }
    bool taken(const std::string& name) const { return taken_.count(name) > 0; }

  private:
    std::set<std::string> taken_;
};

}  // namespace tv::web2local

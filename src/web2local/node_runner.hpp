#pragma once
// Runs the headless browser's Node.js program as a child process in its own process group:
// the script is written into a fresh temporary folder (which it also writes its results
// into), its one argument is JSON data, its error output is kept (first 4 KB), and the whole
// process tree is killed when it ends or when its time is up.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace tv::web2local {

// A temporary folder removed with everything in it when the last holder lets go.
class TempFolder {
  public:
    TempFolder();  // path() is empty when it could not be made
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

struct NodeProgram {
    std::string node;                    // a path, or a name found through PATH
    std::filesystem::path node_modules;  // NODE_PATH
    std::chrono::seconds timeout{90};
};

struct NodeRun {
    std::string spawn_error;  // the child could not be started
    bool timed_out = false;
    bool exited = false;  // ended by itself (exit_code valid)
    int exit_code = -1;
    std::string error_output;  // first line of standard error
};

// Writes script as fetch.js into folder and runs it with argument; folder is its working
// folder.
NodeRun run_node(const NodeProgram& program, const std::filesystem::path& folder,
                 const char* script, const std::string& argument);

// The program when it can be found: a path that is an executable file, or a name found in
// one of PATH's folders.
bool program_found(const std::string& program);

}  // namespace tv::web2local

#pragma once
// The Node.js program behind the headless browser, written into a temporary folder for each
// run. It takes one JSON argument (data only, never script text) and has two modes:
//   render: open a page through the guard proxy, let it settle, scroll it, and write the
//           page as its scripts left it (page.html) plus every response it loaded, each body
//           in a file of its own (result.json lists them);
//   check:  open a written copy with every request answered from the copy's folder and
//           every other request refused, and list what failed or went outside (result.json).
// A missing playwright-core ends it with exit code 3 and no stack trace.

namespace tv::web2local {

extern const char* const kHeadlessScript;

// The exit code of the script when playwright-core cannot be loaded.
inline constexpr int kNoPlaywrightExit = 3;

}  // namespace tv::web2local

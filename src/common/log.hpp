#pragma once
// The log capture: every line goes to the console, the day's log file and the log queue.
// The queue is filled at once; the console and the file are written by a thread of their
// own, so a slow console never holds up the thread that logs (see line_writer.hpp).
#include <cstddef>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

namespace tv::log {

// Prints one line (a line break is added) as one piece, so lines of threads stay apart.
// Line breaks at the very start or end of the text print as blank lines; every control
// character within the text (line breaks, carriage returns, escapes; tabs excepted) is
// printed escaped ("\n", "\r", "\x1b", "\u0085"), so values taken from requests cannot
// forge lines.
void line(std::string_view text);
// The piece line() prints for text, line break included.
std::string one_line(std::string_view text);
// Prints a piece as is (no line break added): for the program's own text only.
void write(std::string_view piece);
// Returns once every piece given so far is on the console and in the file. Start-up calls
// it on the way out; uninstall() calls it first.
void flush();

// Opens logs/app_YYYYMMDD.log under logs_dir for appending; on failure uses a temporary
// file and prints the fall-back line to the console only. Returns the path in use.
std::filesystem::path install(const std::filesystem::path& logs_dir);
// Closes the log file; later lines go to the console and the queue only.
void uninstall();
// The log file in use ("" before install).
std::filesystem::path current_file();
// Whether lines also go to the original standard output (tests turn it off).
void set_console_echo(bool on);

// Takes every queued piece (the console window drains it).
std::deque<std::string> drain();
// The queue keeps at most this many pieces; older ones are dropped.
void set_queue_limit(std::size_t pieces);

}  // namespace tv::log

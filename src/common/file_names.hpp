#pragma once
// Rules on file names shared by the serving, upload and submission routes.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tv::names {

// The text after the last "." in lower case (ASCII), or nullopt when there is no ".".
std::optional<std::string> extension_of(std::string_view name);
// True when the name holds a "." and its lower-case extension is one of `allowed`.
bool allowed_file(std::string_view filename, std::span<const std::string_view> allowed);

// Longest name, in code points, that a name taken from a request may have.
inline constexpr std::size_t kMaxNameLength = 100;
// Longest file name the file systems we run on accept, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;

// True when a name that may end up as a folder or file name is one that every file system
// the program may run on (Windows included) accepts and shows as it is: not empty, not "."
// or "..", no "/", "\", ":" or control character (C0, DEL, C1), no trailing dot or space, no
// Windows device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, in any case, also with an
// extension: "con.txt", "Nul .json"), at most kMaxNameLength code points and kMaxNameBytes
// bytes, and well-formed UTF-8.
bool is_safe_name(std::string_view name);

// is_safe_name for a name that becomes a teacher's folder at the top of the courseware
// tree, where a listing must show who it belongs to: also no leading dot (a hidden folder),
// no invisible format character (a right-to-left override shows the name reversed), and not
// the program's own "speech" folder.
bool is_safe_teacher_name(std::string_view name);

// True when the code point is a control character (C0, DEL or C1).
bool is_control(char32_t cp);
// True when the name's stem (before the first ".", trailing spaces left out) is a Windows
// device name, in any letter case.
bool is_device_name(std::string_view name);

}  // namespace tv::names

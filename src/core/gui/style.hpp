#pragma once
// The few colours and sizes the console window shares between its parts.
namespace tv::gui {

inline constexpr const char* kLinkColour = "#1d4ed8";   // blue, readable on the light window
inline constexpr const char* kMutedColour = "#4b5563";  // grey that still reads well
inline constexpr int kWindowWidth = 900;
inline constexpr int kWindowHeight = 1000;

}  // namespace tv::gui

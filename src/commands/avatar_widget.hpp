#pragma once
// The floating avatar window's sizes (commands/avatar_widget.cpp).
#include <cstdint>

namespace kav {

inline constexpr int kAvatarWidgetExpandedSide = 460;
inline constexpr std::uint32_t kAvatarWidgetMaxAvatarPx = 4096;

// Side of the square window: 460 with the chat open, else the avatar (at least 24) plus 40.
int avatar_widget_side(bool expanded, std::uint32_t avatar_px);

}  // namespace kav

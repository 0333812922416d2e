// The frame: how often the screen may be drawn and how long any wait sleeps before it looks again.
#pragma once

#include <chrono>

namespace qx::platform {

// 30 frames a second keeps the bar smooth and Escape prompt, and costs a waiting program almost nothing.
inline constexpr std::chrono::milliseconds kFrame{33};
inline constexpr int kFrameMs = static_cast<int>(kFrame.count());
inline constexpr double kFrameSeconds = static_cast<double>(kFrame.count()) / 1000.0;

}  // namespace qx::platform

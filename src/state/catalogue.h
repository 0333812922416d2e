// The ordered entries of the last listing pass and the path of the listed directory.
#pragma once

#include <array>
#include <string>

namespace qx::catalogue {

inline constexpr int kLastSlot = 500;

struct Catalogue {
  // Slot 0 is the exchange space of the ordering pass; slots 1..entryCount are the entries.
  std::array<std::string, kLastSlot + 1> nameField;
  std::array<float, kLastSlot + 1> dateKey{};
  float entryCount = 0;
  std::string directoryText;
};

}  // namespace qx::catalogue

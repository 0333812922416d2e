// The size of the blocks in which the print run sends a file, and by which its progress bar counts.
#pragma once

#include <cstdint>

namespace qx::printing {

inline constexpr std::int64_t kBlockSize = 200;

}  // namespace qx::printing

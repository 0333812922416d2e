// Every input that ever crashed a fuzz target, and the seeds, run through the targets' bodies.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fuzz_targets.h"

namespace qx::fuzz {
namespace {

namespace fs = std::filesystem;

TEST(FuzzRegressions, EveryStoredInputRunsCleanly) {
  int inputs = 0;
  for (const char* kind : {"regressions", "seeds"}) {
    const fs::path root = fs::path(QX_SOURCE_DIR) / "fuzz" / kind;
    if (!fs::exists(root)) continue;
    for (const auto& folder : fs::directory_iterator(root)) {
      Target target = targetNamed(folder.path().filename().string());
      ASSERT_NE(target, nullptr) << "no fuzz target named " << folder.path();
      for (const auto& input : fs::directory_iterator(folder.path())) {
        std::ifstream in(input.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        const std::string data = bytes.str();
        SCOPED_TRACE(input.path().string());
        EXPECT_EQ(target(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), 0);
        ++inputs;
      }
    }
  }
  EXPECT_GT(inputs, 0) << "the seeds are part of the project";
}

}  // namespace
}  // namespace qx::fuzz

// Every input that ever crashed a fuzz target, and the seeds, run through the targets' bodies.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

// The build makes a fuzzer of each name in the list; each must have a body and seeds to start from.
TEST(FuzzRegressions, EveryListedTargetHasABodyAndSeeds) {
  std::ifstream list(fs::path(QX_SOURCE_DIR) / "fuzz" / "targets.txt");
  ASSERT_TRUE(list) << "fuzz/targets.txt";
  int listed = 0;
  for (std::string name; std::getline(list, name);) {
    if (name.empty() || name[0] == '#') continue;
    EXPECT_NE(targetNamed(name), nullptr) << name;
    const fs::path seeds = fs::path(QX_SOURCE_DIR) / "fuzz" / "seeds" / name;
    EXPECT_TRUE(fs::is_directory(seeds) && !fs::is_empty(seeds)) << name;
    ++listed;
  }
  EXPECT_GT(listed, 0);
}

}  // namespace
}  // namespace qx::fuzz

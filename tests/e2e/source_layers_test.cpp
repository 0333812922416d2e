// The order of the source folders: every include of the program's own headers goes to the folder itself or to one
// it may use, so no part of the program reaches one above it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace qx::testing {
namespace {

namespace fs = std::filesystem;

// A folder of src/ (or of src/platform/) and the folders below it that it may include.
const std::map<std::string, std::set<std::string>> kMayUse = {
    {"platform/base", {}},
    {"platform/files", {"platform/base"}},
    {"platform/terminal", {"platform/base"}},
    {"platform/process", {"platform/base", "platform/terminal"}},
    {"platform/printer", {"platform/base", "platform/terminal", "platform/process"}},
    {"io", {"platform"}},
    {"console", {"platform", "io"}},
    {"state", {"platform", "io", "console"}},
    {"catalogue", {"platform", "io", "console", "state"}},
    {"printing", {"platform", "io", "console", "state"}},
    {"control", {"platform", "io", "console", "state", "catalogue", "printing"}},
    {"qxcmd", {"platform", "io"}},
};

// "platform/printer" for src/platform/printer/x.cpp, "io" for src/io/x.h; empty for a file at the top of src/.
std::string folderOf(const fs::path& relative) {
  auto part = relative.begin();
  if (std::next(part) == relative.end()) return {};
  std::string folder = part->string();
  if (folder == "platform" && std::next(part, 2) != relative.end()) folder += "/" + std::next(part)->string();
  return folder;
}

// Whether a header of `target` ("platform/base", or "io" ...) is open to `folder`.
bool mayInclude(const std::string& folder, const std::string& target) {
  if (target == folder) return true;
  const std::set<std::string>& allowed = kMayUse.at(folder);
  for (const std::string& below : allowed)
    if (target == below || target.rfind(below + "/", 0) == 0) return true;
  return false;
}

TEST(SourceLayers, NoFolderIncludesOneAboveIt) {
  const fs::path src = fs::path(QX_SOURCE_DIR) / "src";
  const std::regex include(R"(#include\s+"([a-z_]+(?:/[a-z_]+)?)/[^"/]+")");
  std::vector<std::string> wrong;
  std::set<std::string> seen;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = fs::relative(entry.path(), src);
    const std::string folder = folderOf(relative);
    if (folder.empty()) continue;  // main.cpp wires every layer together
    ASSERT_TRUE(kMayUse.count(folder)) << "a folder the order does not know: " << folder;
    seen.insert(folder);
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      const std::string target = m[1];
      if (!mayInclude(folder, target)) wrong.push_back(relative.string() + ": " + line);
    }
  }
  EXPECT_EQ(seen.size(), kMayUse.size()) << "a folder of the order is gone or was never read";
  EXPECT_TRUE(wrong.empty()) << [&] {
    std::string all;
    for (const std::string& w : wrong) all += "\n  " + w;
    return all;
  }();
}

TEST(SourceLayers, TheRuleRefusesAnIncludeFromAbove) {
  struct Case {
    const char* folder;
    const char* target;
    bool allowed;
  };
  const Case cases[] = {
      {"io", "platform/files", true},        {"io", "console", false},
      {"platform/base", "platform/printer", false}, {"platform/printer", "platform/process", true},
      {"platform/terminal", "platform/process", false}, {"catalogue", "printing", false},
      {"control", "printing", true},         {"qxcmd", "console", false},
  };
  for (const Case& c : cases) EXPECT_EQ(mayInclude(c.folder, c.target), c.allowed) << c.folder << " -> " << c.target;
}

}  // namespace
}  // namespace qx::testing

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
    {"platform/printer/posix", {"platform/base", "platform/terminal", "platform/process", "platform/printer"}},
    {"platform/printer/ipp", {"platform/base", "platform/terminal", "platform/process", "platform/printer"}},
    {"io", {"platform"}},
    {"console", {"platform", "io"}},
    {"state", {"platform", "io", "console"}},
    {"catalogue", {"platform", "io", "console", "state"}},
    {"printing", {"platform", "io", "console", "state"}},
    {"control", {"platform", "io", "console", "state", "catalogue", "printing"}},
    {"qxcmd", {"platform", "io"}},
    {"qxdrop", {"platform", "io"}},
};

// The one file of the printer rooms that knows both halves: it picks the port for a run, as main.cpp wires the
// program, and the halves never see it.
const std::set<std::string> kPrinterWiring = {"platform/printer/make_printer_port.cpp"};

// The folder of a file: "platform/printer/ipp" for src/platform/printer/ipp/x.cpp, "io" for src/io/x.h; empty for
// a file at the top of src/.
std::string folderOf(const fs::path& relative) {
  std::string folder;
  for (auto part = relative.begin(); std::next(part) != relative.end(); ++part)
    folder += (folder.empty() ? "" : "/") + part->string();
  return folder;
}

// Whether a header of `target` ("platform/base", or "io" ...) is open to `folder`. "platform" opens every folder
// of the platform; a platform folder opens only itself, not the rooms within it.
bool mayInclude(const std::string& folder, const std::string& target) {
  if (target == folder) return true;
  const std::set<std::string>& allowed = kMayUse.at(folder);
  for (const std::string& below : allowed)
    if (target == below || (below == "platform" && target.rfind("platform/", 0) == 0)) return true;
  return false;
}

TEST(SourceLayers, NoFolderIncludesOneAboveIt) {
  const fs::path src = fs::path(QX_SOURCE_DIR) / "src";
  const std::regex include(R"(#include\s+"([a-z_]+(?:/[a-z_]+){0,2})/[^"/]+")");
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
      const bool wiring = kPrinterWiring.count(relative.string()) && target.rfind("platform/printer/", 0) == 0;
      if (!mayInclude(folder, target) && !wiring) wrong.push_back(relative.string() + ": " + line);
    }
  }
  EXPECT_EQ(seen.size(), kMayUse.size()) << "a folder of the order is gone or was never read";
  EXPECT_TRUE(wrong.empty()) << [&] {
    std::string all;
    for (const std::string& w : wrong) all += "\n  " + w;
    return all;
  }();
}

// A folder that grows past this is a room that holds more than one idea: it is split, as the printer was.
TEST(SourceLayers, NoFolderHoldsMoreThanARoomsWorthOfFiles) {
  constexpr int kRoom = 25;
  std::map<std::string, int> files;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(QX_SOURCE_DIR) / "src"))
    if (entry.is_regular_file()) ++files[entry.path().parent_path().string()];
  for (const auto& [folder, count] : files) EXPECT_LE(count, kRoom) << folder;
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
      {"platform/printer/ipp", "platform/printer", true},
      {"platform/printer/ipp", "platform/printer/posix", false},
      {"platform/printer/posix", "platform/printer/ipp", false},
      {"platform/printer", "platform/printer/posix", false},
      {"io", "platform/printer/ipp", true},
  };
  for (const Case& c : cases) EXPECT_EQ(mayInclude(c.folder, c.target), c.allowed) << c.folder << " -> " << c.target;
}

}  // namespace
}  // namespace qx::testing

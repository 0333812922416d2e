// The drop-folder steps' settings, read with the program's own seconds rule.
#include "qxdrop/drop_settings.h"

#include <sys/stat.h>

#include <charconv>

#include "platform/base/seconds_setting.h"
#include "platform/base/shown_text.h"

namespace qx::drop {

namespace {

// An unset variable gives the fallback silently; text that readSeconds refuses gives it too, but
// adds a line to problems.
std::chrono::milliseconds secondsSetting(const Environment& environment, const std::string& name,
                                         std::chrono::milliseconds fallback, std::vector<std::string>& problems) {
  const std::optional<std::string> text = environment(name);
  if (!text) return fallback;
  if (const std::optional<std::chrono::milliseconds> value = platform::readSeconds(*text)) return *value;
  problems.push_back(name + "=" + platform::shownText(*text) + " is not a number of seconds; " +
                     platform::timeoutText(fallback) + " is used");
  return fallback;
}

}  // namespace

DropSettings readDropSettings(const Environment& environment) {
  DropSettings settings;
  // The floor applies after parsing and adds no problem line: a pause read as 2,000 ms becomes
  // 5,000 ms.
  settings.pause = std::max(secondsSetting(environment, "QX_RETRY_PAUSE", kDefaultPause, settings.problems), kPauseFloor);
  settings.settle = secondsSetting(environment, "QX_SETTLE_TIME", kDefaultSettle, settings.problems);
  return settings;
}

std::optional<std::string> notesFolder(const Environment& environment) {
  const std::optional<std::string> folder = environment("RUNTIME_DIRECTORY");
  // The empty test must come before front(), which needs at least one character.
  if (!folder || folder->empty() || folder->front() != '/') return std::nullopt;
  struct stat st {};
  // lstat looks at the name itself, so a link to a folder fails the S_ISDIR test.
  if (::lstat(folder->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return folder;
}

RunEnding runEnding(const Environment& environment) {
  RunEnding ending;
  ending.code = environment("EXIT_CODE");
  // An empty code counts as unset, which endStep takes as a run that never began.
  if (ending.code && ending.code->empty()) ending.code.reset();
  ending.status = environment("EXIT_STATUS").value_or("");
  ending.result = environment("SERVICE_RESULT").value_or("");
  return ending;
}

std::optional<int> RunEnding::exitStatus() const {
  // An unset code also compares unequal to the text, so it returns here.
  if (code != "exited") return std::nullopt;
  int number = 0;
  const char* last = status.data() + status.size();
  auto [end, error] = std::from_chars(status.data(), last, number);
  // The whole text must be one number: "12x" stops before last, "-1" parses but is negative, and a
  // value too large for int sets error.
  if (status.empty() || error != std::errc() || end != last || number < 0) return std::nullopt;
  return number;
}

}  // namespace qx::drop

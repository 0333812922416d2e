// Listing a directory: resolving the pattern through the DOS name layer, choosing and ordering the files.
#include "qxcmd/dir_command.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "io/full_path.h"
#include "platform/dos_names.h"
#include "qxcmd/dos_path.h"
#include "qxcmd/listing_format.h"
#include "qxcmd/messages.h"

namespace qx::qxcmd {

namespace {

bool hasWildcards(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

bool namesDirectory(platform::HostFiles& host, const io::FolderAndPattern& selection) {
  platform::OpenFailure failure = platform::OpenFailure::None;
  for (const platform::DirEntry& entry : host.list(selection.folder, failure)) {
    if (entry.directory && platform::equalIgnoringCase(entry.dosName, selection.pattern)) return true;
  }
  return false;
}

std::uint64_t freeBytes(platform::PosixHostFiles& host, const std::string& directory) {
  platform::OpenFailure failure = platform::OpenFailure::None;
  std::string hostDirectory = host.hostPath(directory, failure);
  if (failure != platform::OpenFailure::None) return 0;
  std::error_code error;
  std::filesystem::space_info space = std::filesystem::space(hostDirectory, error);
  return error ? 0 : static_cast<std::uint64_t>(space.available);
}

}  // namespace

int dirCommand(const std::vector<std::string>& arguments, platform::PosixHostFiles& host, Output& out,
               Output& errors) {
  std::string written = "*.*";
  for (const std::string& argument : arguments) {
    if (!argument.empty() && argument.front() == '/') {
      errors.write("Ung\x81ltiger Schalter - " + argument + "\n");
      return 1;
    }
  }
  if (arguments.size() > 1) {
    errors.write("Zu viele Parameter - " + arguments[1] + "\n");
    return 1;
  }
  if (!arguments.empty()) written = arguments.front();
  if (written.empty()) written = "*.*";

  std::string error;
  std::optional<std::string> full = fullDosPath(host, written, true, error);
  if (!full) {
    errors.write(error + "\n");
    return 1;
  }
  io::FolderAndPattern selection = io::splitFullPath(*full);
  if (selection.pattern.empty()) {
    selection.pattern = "*.*";
  } else if (!hasWildcards(selection.pattern) && namesDirectory(host, selection)) {
    selection = io::FolderAndPattern{*full, "*.*"};
  }
  // As at the DOS prompt, "dir NAME" means every extension of NAME; "dir NAME." asks for none.
  if (selection.pattern.find('.') == std::string::npos) selection.pattern += ".*";

  platform::OpenFailure failure = platform::OpenFailure::None;
  std::vector<platform::DirEntry> entries = host.list(selection.folder, failure);
  if (failure != platform::OpenFailure::None) {
    errors.write(hostRefused(failure, written) + "\n");
    return 1;
  }

  std::vector<std::pair<std::string, ListedFile>> chosen;
  chosen.reserve(entries.size());
  for (platform::DirEntry& entry : entries) {
    if (entry.directory || entry.hidden || !platform::matchesPattern(entry.dosName, selection.pattern)) continue;
    std::string key = nameField(entry.dosName);
    chosen.emplace_back(std::move(key), ListedFile{std::move(entry.dosName), entry.size, entry.modified});
  }
  // By byte value, so that names with code page 437 letters follow the plain ASCII ones.
  std::sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) {
    return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
                                        [](char x, char y) {
                                          return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
                                        });
  });
  std::vector<ListedFile> files;
  files.reserve(chosen.size());
  for (auto& item : chosen) files.push_back(std::move(item.second));

  std::string text = listingText(selection.folder.front(), selection.folder, files,
                                 files.empty() ? 0 : freeBytes(host, selection.folder));
  if (!out.write(text)) {
    errors.write("Fehler beim Schreiben der Ausgabe\n");
    return 1;
  }
  return 0;
}

}  // namespace qx::qxcmd

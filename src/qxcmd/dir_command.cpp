// Listing a directory: resolving the pattern through the DOS name layer, choosing and ordering the files.
#include "qxcmd/dir_command.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <optional>
#include <system_error>

#include "io/full_path.h"
#include "platform/files/dos_names.h"
#include "qxcmd/dos_path.h"
#include "qxcmd/listing_format.h"
#include "qxcmd/messages.h"

namespace qx::qxcmd {

namespace {

bool hasWildcards(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

bool namesDirectory(platform::PosixHostFiles& host, const io::FolderAndPattern& selection) {
  platform::OpenFailure failure = platform::OpenFailure::None;
  bool found = false;
  host.visitEntries(selection.folder, selection.pattern, failure, [&](const platform::DirEntry& entry) {
    found = found || (entry.directory && platform::equalIgnoringCase(entry.dosName, selection.pattern));
  });
  return found;
}

std::uint64_t freeBytes(platform::PosixHostFiles& host, const std::string& directory) {
  platform::OpenFailure failure = platform::OpenFailure::None;
  std::string hostDirectory = host.hostPath(directory, failure);
  if (failure != platform::OpenFailure::None) return 0;
  std::error_code error;
  std::filesystem::space_info space = std::filesystem::space(hostDirectory, error);
  return error ? 0 : static_cast<std::uint64_t>(space.available);
}

// The lines go out in large writes as they are made; false at the first write that fails.
bool writeListing(Output& to, const std::string& folder, const std::deque<ListedFile>& files,
                  std::uint64_t freeBytes) {
  BufferedOutput out(to);
  if (!out.write(listingHeader(folder.front(), folder))) return false;
  if (files.empty()) return out.write(kNoFileFoundLine) && out.flush();
  for (const ListedFile& file : files)
    if (!out.write(fileLine(file))) return false;
  return out.write(closingLine(files.size(), freeBytes)) && out.flush();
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

  // Only the entries the pattern matches are asked about, and only what the lines show is kept of each: a
  // listing costs what it shows, whatever the folder holds. A deque grows without moving what it holds (a vector
  // copies it as it doubles).
  platform::OpenFailure failure = platform::OpenFailure::None;
  std::deque<ListedFile> files;
  host.visitEntries(selection.folder, selection.pattern, failure, [&](const platform::DirEntry& entry) {
    if (entry.directory || entry.hidden) return;
    files.push_back(ListedFile{nameField(entry.dosName), entry.size, entry.modified});
  });
  if (failure != platform::OpenFailure::None) {
    errors.write(hostRefused(failure, written) + "\n");
    return 1;
  }
  // By byte value, so that names with code page 437 letters follow the plain ASCII ones.
  std::sort(files.begin(), files.end(), [](const ListedFile& a, const ListedFile& b) {
    return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                        [](char x, char y) {
                                          return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
                                        });
  });

  // Taken before the listing is written, so that a listing written into the folder does not count itself.
  std::uint64_t available = files.empty() ? 0 : freeBytes(host, selection.folder);
  if (!writeListing(out, selection.folder, files, available)) {
    errors.write("Fehler beim Schreiben der Ausgabe\n");
    return 1;
  }
  return 0;
}

}  // namespace qx::qxcmd

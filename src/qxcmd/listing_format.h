// The lines of a directory listing in fixed columns, as the program's own listing reader takes them apart.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace qx::qxcmd {

struct ListedFile {
  std::string dosName;  // 8.3, code page 437
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // seconds since the epoch
};

// Columns 1 to 12: the name padded to 8, a blank, the extension padded to 3.
std::string nameField(std::string_view dosName);

// The size as it stands in columns 13 to 22: the bytes when they fit in 10 digits, else whole K, M, G or T
// (rounded up) with the letter, at most 9 characters.
std::string sizeText(std::uint64_t size);

// One file line; modified is shown in local time (TZ honoured): "dd.mm.yy" in columns 23 to 30 with the day
// blank-padded, then two blanks and HH:MM.
std::string fileLine(const ListedFile& file);

// The whole listing, every line ended by CR LF. directory is the DOS form, "C:\DIR" or "C:\".
// With no files: the header and then one line saying so.
std::string listingText(char drive, std::string_view directory, const std::vector<ListedFile>& files,
                        std::uint64_t freeBytes);

inline constexpr std::string_view kNoFileFound = "Keine Datei gefunden";

}  // namespace qx::qxcmd

// The lines of a directory listing in fixed columns, as the program's own listing reader takes them apart.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace qx::qxcmd {

// Columns 1 to 12: the name padded to 8, a blank, the extension padded to 3 (code page 437). A fixed array,
// not a string: a listing keeps one for each of possibly 100,000 files.
using NameField = std::array<char, 12>;
NameField nameField(std::string_view dosName);

// What a listing keeps of one file until its line is written.
struct ListedFile {
  NameField name{};  // also the key the lines are sorted by
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // seconds since the epoch
};

// The size as it stands in columns 13 to 22: the bytes when they fit in 10 digits, else whole K, M, G or T
// (rounded up) with the letter, at most 9 characters.
std::string sizeText(std::uint64_t size);

// The lines of a listing, each ended by CR LF and written as it is made: the header, then a file line for each
// file and the closing line, or with no files the header and kNoFileFoundLine.

// directory is the DOS form, "C:\DIR" or "C:\".
std::string listingHeader(char drive, std::string_view directory);

// modified is shown in local time (TZ honoured): "dd.mm.yy" in columns 23 to 30 with the day blank-padded,
// then two blanks and HH:MM.
std::string fileLine(const ListedFile& file);

std::string closingLine(std::size_t fileCount, std::uint64_t freeBytes);

inline constexpr std::string_view kNoFileFoundLine = "Keine Datei gefunden\r\n";

}  // namespace qx::qxcmd

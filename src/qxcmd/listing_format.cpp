// Directory listing lines: header, file lines in fixed columns, closing line.
#include "qxcmd/listing_format.h"

#include <cstdio>

namespace qx::qxcmd {

// No line may hold a comma: the program's listing reader would split the line there into two items.

namespace {

constexpr std::string_view kEnd = "\r\n";

std::string padded(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}

std::string dateAndTime(std::int64_t modified) {
  std::time_t when = static_cast<std::time_t>(modified);
  const std::tm* local = std::localtime(&when);
  char text[32];
  if (local == nullptr) {  // beyond what the host calendar can show
    std::snprintf(text, sizeof text, " 1.01.80  00:00");
  } else {
    std::snprintf(text, sizeof text, "%2d.%02d.%02d  %02d:%02d", local->tm_mday, local->tm_mon + 1,
                  ((local->tm_year % 100) + 100) % 100, local->tm_hour, local->tm_min);
  }
  return text;
}

}  // namespace

std::string nameField(std::string_view dosName) {
  std::size_t dot = dosName.find('.');
  std::string_view name = dosName.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : dosName.substr(dot + 1);
  return padded(name, 8) + ' ' + padded(extension, 3);
}

std::string sizeText(std::uint64_t size) {
  std::string bytes = std::to_string(size);
  if (bytes.size() <= 10) return bytes;
  std::uint64_t unit = 1;
  for (char letter : {'K', 'M', 'G', 'T', 'P', 'E'}) {
    unit *= 1024;
    std::uint64_t units = size / unit + (size % unit != 0 ? 1 : 0);
    std::string text = std::to_string(units) + letter;
    if (text.size() <= 9) return text;
  }
  return "16E";  // unreachable for 64-bit sizes: 'E' always fits
}

std::string fileLine(const ListedFile& file) {
  std::string line = nameField(file.dosName);
  std::string size = sizeText(file.size);
  if (size.size() <= 9) {
    line += std::string(9 - size.size(), ' ') + size + ' ';
  } else {
    line += size;  // ten digits reach column 22, right up to the date
  }
  line += dateAndTime(file.modified);
  return line;
}

std::string listingText(char drive, std::string_view directory, const std::vector<ListedFile>& files,
                        std::uint64_t freeBytes) {
  std::string text;
  text += kEnd;
  text += " Datentr\x84ger in Laufwerk ";
  text += drive;
  text += " hat keine Bezeichnung";
  text += kEnd;
  text += " Inhaltsverzeichnis von ";
  text += directory;
  text += kEnd;
  text += kEnd;
  if (files.empty()) {
    text += kNoFileFound;
    text += kEnd;
    return text;
  }
  text.reserve(text.size() + files.size() * 40 + 64);
  for (const ListedFile& file : files) {
    text += fileLine(file);
    text += kEnd;
  }
  char closing[96];
  std::snprintf(closing, sizeof closing, "%9zu Datei(en) %12llu Bytes frei", files.size(),
                static_cast<unsigned long long>(freeBytes));
  text += closing;
  text += kEnd;
  return text;
}

}  // namespace qx::qxcmd

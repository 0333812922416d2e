// Directory listing lines: header, file lines in fixed columns, closing line.
#include "qxcmd/listing_format.h"

#include <algorithm>
#include <cstdio>
#include <time.h>

namespace qx::qxcmd {

// No line may hold a comma: the program's listing reader would split the line there into two items.

namespace {

constexpr std::string_view kEnd = "\r\n";

constexpr std::size_t kNameWidth = 8;
constexpr std::size_t kExtensionWidth = 3;

std::string dateAndTime(std::int64_t modified) {
  // localtime looks at the zone file again for every call, a status call per line: the zone is read once.
  [[maybe_unused]] static const bool zoneRead = (::tzset(), true);
  std::time_t when = static_cast<std::time_t>(modified);
  std::tm converted{};
  const std::tm* local = ::localtime_r(&when, &converted);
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

NameField nameField(std::string_view dosName) {
  std::size_t dot = dosName.find('.');
  std::string_view name = dosName.substr(0, dot).substr(0, kNameWidth);
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : dosName.substr(dot + 1);
  extension = extension.substr(0, kExtensionWidth);
  NameField field;
  field.fill(' ');
  std::copy(name.begin(), name.end(), field.begin());
  std::copy(extension.begin(), extension.end(), field.begin() + kNameWidth + 1);
  return field;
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

std::string listingHeader(char drive, std::string_view directory) {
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
  return text;
}

std::string fileLine(const ListedFile& file) {
  std::string line(file.name.begin(), file.name.end());
  std::string size = sizeText(file.size);
  if (size.size() <= 9) {
    line += std::string(9 - size.size(), ' ') + size + ' ';
  } else {
    line += size;  // ten digits reach column 22, right up to the date
  }
  line += dateAndTime(file.modified);
  line += kEnd;
  return line;
}

std::string closingLine(std::size_t fileCount, std::uint64_t freeBytes) {
  char closing[96];
  std::snprintf(closing, sizeof closing, "%9zu Datei(en) %12llu Bytes frei", fileCount,
                static_cast<unsigned long long>(freeBytes));
  return std::string(closing).append(kEnd);
}

}  // namespace qx::qxcmd

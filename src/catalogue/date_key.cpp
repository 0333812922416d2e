// The date key of a listing line.
#include "catalogue/date_key.h"

#include "io/numeric_text.h"

namespace qx::catalogue {

namespace {

// Up to n characters from 1-based position p; fewer, or none, when the text ends sooner.
std::string_view part(std::string_view text, std::size_t p, std::size_t n) {
  if (p > text.size()) return {};
  return text.substr(p - 1, n);
}

}  // namespace

std::string keyText(std::string_view line) {
  std::string date(part(line, 23, 8));
  // The listing pads a one-digit day with a blank; only that first character is repaired.
  if (!date.empty() && date.front() == ' ') date.front() = '0';
  std::string key;
  key += part(date, 7, 2);
  key += part(date, 4, 2);
  key += part(date, 1, 2);
  return key;
}

float dateKey(std::string_view line) { return io::numericValue(keyText(line)); }

}  // namespace qx::catalogue

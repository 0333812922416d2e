// DOS 8.3 file names: which names fit, the short aliases of host names that do not, and wildcard matching.
#include "platform/files/dos_names.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <numeric>

#include "platform/base/cp437.h"

namespace qx::platform {

namespace {

bool isPlainAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 128; });
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Name and extension of an 8.3 name or pattern; the extension is empty when there is no dot.
std::pair<std::string_view, std::string_view> splitAtDot(std::string_view name) {
  auto dot = name.find('.');
  if (dot == std::string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// One part of a pattern padded to its width the way the DOS file layer compares it: "*" becomes "?" up to the end.
template <std::size_t Width>
std::array<char, Width> padPattern(std::string_view part) {
  std::array<char, Width> out;
  out.fill(' ');
  for (std::size_t i = 0, at = 0; i < part.size() && at < Width; ++i) {
    if (part[i] == '*') {
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(), '?');
      break;
    }
    out[at++] = upper(part[i]);
  }
  return out;
}

// Whether one part of a name (cut to the width, compared in upper case, blanks after it) fits its padded pattern.
template <std::size_t Width>
bool fitsPart(const std::array<char, Width>& pattern, std::string_view part) {
  for (std::size_t i = 0; i < Width; ++i) {
    const char c = i < part.size() ? upper(part[i]) : ' ';
    if (pattern[i] != '?' && pattern[i] != c) return false;
  }
  return true;
}

int digitCount(int number) {
  int digits = 1;
  for (int n = number; n >= 10; n /= 10) ++digits;
  return digits;
}

// The kept characters of an alias: plain ASCII short-name characters, upper-cased.
std::string aliasCharacters(std::string_view part, std::size_t limit) {
  std::string out;
  for (char c : part) {
    if (out.size() == limit) break;
    auto byte = static_cast<unsigned char>(c);
    if (byte < 128 && isShortNameChar(byte)) out += upper(c);
  }
  return out;
}

// Name part and last extension of a host name, leading dots skipped.
std::pair<std::string_view, std::optional<std::string_view>> splitHostName(std::string_view hostName) {
  auto start = hostName.find_first_not_of('.');
  if (start == std::string_view::npos) return {{}, std::nullopt};
  std::string_view rest = hostName.substr(start);
  auto dot = rest.rfind('.');
  if (dot == std::string_view::npos) return {rest, std::nullopt};
  return {rest.substr(0, dot), rest.substr(dot + 1)};
}

// The short names given out so far in one directory, kept as indexes into the names being assigned: an open
// table of a few bytes per name, where a tree of strings costs about eighty (a folder may hold 100,000 files).
class TakenNames {
 public:
  explicit TakenNames(const std::vector<std::string>& names) : names_(names) {
    std::size_t size = 2;
    while (size < 2 * names.size()) size *= 2;  // at most half full: each name is taken once
    slots_.assign(size, kFree);
  }

  // Records names[i] as given out; false when that name was given out before.
  bool take(std::size_t i) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = std::hash<std::string>{}(names_[i]) & mask;; slot = (slot + 1) & mask) {
      if (slots_[slot] == kFree) {
        slots_[slot] = static_cast<std::uint32_t>(i);  // a directory holds far fewer than 2^32 entries
        return true;
      }
      if (names_[slots_[slot]] == names_[i]) return false;
    }
  }

 private:
  static constexpr std::uint32_t kFree = UINT32_MAX;
  const std::vector<std::string>& names_;
  std::vector<std::uint32_t> slots_;
};

}  // namespace

bool isShortNameChar(unsigned char c) {
  if (c >= 128) return true;
  if (c <= 32 || c == 127) return false;
  static constexpr std::string_view forbidden = "\"*+,./:;<=>?[\\]|";
  return forbidden.find(static_cast<char>(c)) == std::string_view::npos;
}

bool fitsShortName(std::string_view cp437Name) {
  auto [name, extension] = splitAtDot(cp437Name);
  if (name.empty() || name.size() > 8 || extension.size() > 3) return false;
  auto allowed = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return isShortNameChar(static_cast<unsigned char>(c)); });
  };
  return allowed(name) && allowed(extension);
}

std::string upperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper(c);
  return out;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

std::optional<std::string> hostNameToCp437(std::string_view hostName) {
  if (isPlainAscii(hostName)) return std::string(hostName);
  bool ok = true;
  std::string converted = cp437::fromUtf8(hostName, std::nullopt, &ok);
  if (!ok) return std::nullopt;
  return converted;
}

std::string cp437ToHostName(std::string_view cp437Name) {
  if (isPlainAscii(cp437Name)) return std::string(cp437Name);
  return cp437::toUtf8(cp437Name);
}

std::optional<std::string> directShortName(std::string_view hostName) {
  auto converted = hostNameToCp437(hostName);
  if (!converted || !fitsShortName(*converted) || converted->back() == '.') return std::nullopt;
  return upperAscii(*converted);
}

AliasStem aliasStemOf(std::string_view hostName) {
  auto [name, extension] = splitHostName(hostName);
  AliasStem stem{aliasCharacters(name, 6), extension ? aliasCharacters(*extension, 3) : std::string()};
  if (stem.prefix.empty()) stem.prefix.push_back('_');
  return stem;
}

std::string shortAlias(std::string_view hostName, int number) {
  number = std::max(number, 1);
  const AliasStem stem = aliasStemOf(hostName);
  std::size_t room = static_cast<std::size_t>(std::max(0, 7 - digitCount(number)));
  std::string alias = stem.prefix.substr(0, std::min(stem.prefix.size(), room));
  alias += '~';
  alias += std::to_string(number);
  if (!stem.extension.empty()) {
    alias += '.';
    alias += stem.extension;
  }
  return alias;
}

bool matchesPattern(std::string_view shortName, std::string_view pattern) {
  return NamePattern(pattern).matches(shortName);
}

NamePattern::NamePattern(std::string_view pattern) {
  auto [name, extension] = splitAtDot(pattern);
  name_ = padPattern<8>(name);
  extension_ = padPattern<3>(extension);
}

bool NamePattern::matches(std::string_view shortName) const {
  auto [name, extension] = splitAtDot(shortName);
  return fitsPart(name_, name) && fitsPart(extension_, extension);
}

bool NamePattern::admitsExtension(std::string_view extension) const { return fitsPart(extension_, extension); }

bool NamePattern::admitsAliasOf(std::string_view prefix, std::string_view extension) const {
  if (!fitsPart(extension_, extension)) return false;
  // An alias's name part is the prefix cut to 7 - d characters, "~" and the number's d digits (the first not 0),
  // blanks after it; past 8 characters it is cut as any name part is. One digit count that fits is enough.
  for (std::size_t digits = 1; digits <= 8; ++digits) {
    const std::size_t kept = std::min(prefix.size(), digits < 7 ? 7 - digits : 0);
    bool fits = true;
    for (std::size_t i = 0; i < name_.size() && fits; ++i) {
      const char p = name_[i];
      if (p == '?') continue;
      if (i < kept) {
        fits = p == prefix[i];
      } else if (i == kept) {
        fits = p == '~';
      } else if (i <= kept + digits) {
        fits = p >= (i == kept + 1 ? '1' : '0') && p <= '9';
      } else {
        fits = p == ' ';
      }
    }
    if (fits) return true;
  }
  return false;
}

std::vector<std::string> assignShortNames(const NameList& hostNames) {
  std::vector<std::size_t> order(hostNames.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return hostNames[a] < hostNames[b]; });

  std::vector<std::string> names(hostNames.size());
  TakenNames taken(names);
  std::vector<std::size_t> needAlias;
  for (std::size_t i : order) {
    names[i] = directShortName(hostNames[i]).value_or(std::string());
    if (names[i].empty() || !taken.take(i)) needAlias.push_back(i);
  }

  // The next number to try per alias stem, so that a directory of many similar names stays linear.
  std::map<std::string, int> nextNumber;
  for (std::size_t i : needAlias) {
    auto [name, extension] = splitHostName(hostNames[i]);
    std::string stem = aliasCharacters(name, 6) + "." + (extension ? aliasCharacters(*extension, 3) : "");
    int& number = nextNumber.try_emplace(stem, 1).first->second;
    names[i] = shortAlias(hostNames[i], number);
    while (!taken.take(i)) names[i] = shortAlias(hostNames[i], ++number);
    ++number;
  }
  return names;
}

}  // namespace qx::platform

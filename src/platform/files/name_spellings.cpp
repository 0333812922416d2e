// The host spellings of a DOS name, so that a name in a large folder is found by asking for each spelling in turn
// rather than by reading the folder.
#include "platform/files/name_spellings.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/base/cp437.h"
#include "platform/files/dos_names.h"

namespace qx::platform {

namespace {

constexpr char32_t kLastPlane0 = 0xFFFF;

// For each byte of an upper-cased code page 437 name, the UTF-8 forms a host name may hold there. Built once from
// the conversion itself, so that every look-alike it takes is a spelling here too (all of them are in plane 0).
const std::array<std::vector<std::string>, 256>& formsByByte() {
  static const std::array<std::vector<std::string>, 256> table = [] {
    std::array<std::vector<std::string>, 256> forms;
    for (char32_t c = 1; c <= kLastPlane0; ++c) {
      const std::optional<std::uint8_t> byte = cp437::fromUnicode(c);
      if (!byte) continue;
      std::string utf8;
      cp437::appendUtf8(utf8, c);
      const char upper = upperAscii(std::string(1, static_cast<char>(*byte))).front();
      forms[static_cast<unsigned char>(upper)].push_back(std::move(utf8));
    }
    // The plain ASCII form first: the spellings most likely to be there are asked for first.
    for (auto& list : forms)
      std::stable_partition(list.begin(), list.end(), [](const std::string& f) { return f.size() == 1; });
    return forms;
  }();
  return table;
}

}  // namespace

bool hasLetters(std::string_view hostName, std::string_view upperCp437) {
  if (hostName.size() < upperCp437.size()) return false;  // a character is at least one byte on the host
  bool ascii = true;
  for (char c : hostName) ascii = ascii && static_cast<unsigned char>(c) < 128;
  if (ascii) return hostName.size() == upperCp437.size() && equalIgnoringCase(hostName, upperCp437);
  std::optional<std::string> converted = hostNameToCp437(hostName);
  return converted && upperAscii(*converted) == upperCp437;
}

std::size_t spellingCount(std::string_view upperCp437, std::size_t limit) {
  const auto& forms = formsByByte();
  for (char c : upperCp437)
    if (forms[static_cast<unsigned char>(c)].empty()) return 0;  // a byte no host name holds there (NUL, a-z)
  std::size_t count = upperCp437.empty() ? 0 : 1;
  for (char c : upperCp437) {
    count *= forms[static_cast<unsigned char>(c)].size();
    if (count > limit) return limit + 1;
  }
  return count;
}

void forEachSpelling(std::string_view upperCp437, const std::function<void(const std::string&)>& each) {
  if (spellingCount(upperCp437, 0) == 0) return;
  const auto& forms = formsByByte();
  // An odometer over the forms of each character.
  std::vector<std::size_t> choice(upperCp437.size(), 0);
  std::string name;
  for (;;) {
    name.clear();
    for (std::size_t i = 0; i < choice.size(); ++i) name += forms[static_cast<unsigned char>(upperCp437[i])][choice[i]];
    each(name);
    std::size_t i = choice.size();
    while (i > 0) {
      --i;
      if (++choice[i] < forms[static_cast<unsigned char>(upperCp437[i])].size()) break;
      choice[i] = 0;
      if (i == 0) return;
    }
  }
}

}  // namespace qx::platform
